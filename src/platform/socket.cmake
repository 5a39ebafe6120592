if(WIN32)
  target_link_libraries(hm_platform PUBLIC ws2_32)
endif()
