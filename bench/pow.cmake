# Proof-of-work hashing rate. Also builds for Windows (run it under Wine with
# scripts/wine-run), where the reference is the portable SHA-256 instead of OpenSSL.
if(WIN32)
  hm_bench(pow SOURCES pow.cpp DEPS account)
else()
  find_package(OpenSSL REQUIRED)
  hm_bench(pow SOURCES pow.cpp DEPS account LIBS OpenSSL::Crypto)
  target_compile_definitions(bench_pow PRIVATE HM_HAVE_OPENSSL=1)
  # OpenSSL 3 marks the low-level SHA256_* calls deprecated; the reference uses them on purpose.
  target_compile_options(bench_pow PRIVATE -Wno-deprecated-declarations)
endif()
