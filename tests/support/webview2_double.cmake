# The WebView2 runtime double: our own EmbeddedBrowserWebView.dll for the
# Windows window tests (see webview2_double/double.cpp).
if(WIN32)
  add_library(webview2_double SHARED ${CMAKE_CURRENT_LIST_DIR}/webview2_double/double.cpp)
  set_target_properties(webview2_double PROPERTIES OUTPUT_NAME EmbeddedBrowserWebView PREFIX "")
  target_include_directories(webview2_double PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(webview2_double PRIVATE ole32 user32)
endif()
