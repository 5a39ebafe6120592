if(WIN32)
  target_link_libraries(hm_platform PUBLIC ole32 uuid shell32)
endif()
