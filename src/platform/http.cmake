# HTTP transport, DNS look-ups, SHA-256 and random bytes.
if(WIN32)
  target_link_libraries(hm_platform PUBLIC winhttp bcrypt crypt32 ws2_32)
else()
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(hm_platform PUBLIC CURL::libcurl OpenSSL::Crypto)
endif()
