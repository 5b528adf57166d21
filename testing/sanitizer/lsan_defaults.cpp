// Leak-checker defaults linked into every sanitized test program. Only leaks
// inside system libraries that keep process-lifetime state of their own are
// listed; a leak in our code is never suppressed here.

extern "C" const char* __lsan_default_suppressions() {
  // fontconfig's configuration parser keeps allocations until FcFini, which
  // must not run while other threads may still use the library.
  //
  // OpenSSL is loaded only by grpc's TLS server inside the test servers (the
  // client's own TLS is GnuTLS). grpc releases a server's connections on its
  // own threads, also after Shutdown and Wait have returned, so a test
  // program that exits at that moment now and then leaves one connection's
  // TLS state behind.
  return "leak:libfontconfig.so\n"
         "leak:libcrypto.so\n"
         "leak:libssl.so\n";
}
