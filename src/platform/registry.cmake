if(WIN32)
  target_link_libraries(hm_platform PUBLIC advapi32)
endif()
