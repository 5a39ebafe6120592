if(WIN32)
  target_link_libraries(hm_platform PUBLIC user32)
endif()
