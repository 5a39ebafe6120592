# Data protection: crypt32 on Windows, OpenSSL's libcrypto for the Linux stand-in.
if(WIN32)
  target_link_libraries(hm_platform PUBLIC crypt32)
else()
  find_package(OpenSSL REQUIRED)
  target_link_libraries(hm_platform PUBLIC OpenSSL::Crypto)
endif()
