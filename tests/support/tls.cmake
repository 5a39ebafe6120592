# The HTTPS front: OpenSSL in-process on Linux, plus the native helper program
# that the Windows tests (under Wine) start for their HTTPS server.
if(WIN32)
  target_link_libraries(hm_testsupport PUBLIC ws2_32)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(hm_testsupport PUBLIC OpenSSL::SSL OpenSSL::Crypto)
  add_executable(hm-tls-front ${CMAKE_CURRENT_SOURCE_DIR}/tlsfront/main.cpp)
  target_link_libraries(hm-tls-front PRIVATE hm_testsupport)
endif()
