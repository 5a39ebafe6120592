# 7z reading through libarchive. The Windows build links static liblzma and
# libarchive cross-built by scripts/deps-windows.sh into a cached prefix (built
# on the first configure; later configures find it at once). HM_MINGW_DEPS
# names a prefix explicitly.
if(WIN32)
  if(NOT HM_MINGW_DEPS)
    execute_process(
      COMMAND ${CMAKE_SOURCE_DIR}/scripts/deps-windows.sh
      OUTPUT_VARIABLE hm_deps_prefix
      RESULT_VARIABLE hm_deps_rc
      OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT hm_deps_rc EQUAL 0)
      message(FATAL_ERROR "scripts/deps-windows.sh failed (${hm_deps_rc})")
    endif()
    set(HM_MINGW_DEPS ${hm_deps_prefix})
    # A removed cache makes the next build configure (and so rebuild it) again.
    set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${HM_MINGW_DEPS}/.complete)
  endif()
  target_include_directories(hm_platform PRIVATE ${HM_MINGW_DEPS}/include)
  target_compile_definitions(hm_platform PRIVATE LIBARCHIVE_STATIC)
  target_link_libraries(hm_platform PUBLIC ${HM_MINGW_DEPS}/lib/libarchive.a
                        ${HM_MINGW_DEPS}/lib/liblzma.a ${CMAKE_FIND_ROOT_PATH}/lib/libz.a)
else()
  find_package(LibArchive REQUIRED)
  target_link_libraries(hm_platform PUBLIC LibArchive::LibArchive)
endif()
