/* A stand-in for the SKSE loader, installed from the tests' SKSE archive. It
   records the folder it was started in, its arguments, whether it was given a
   console, and how it was detached from its starter into "loader-ran.txt" in
   that folder (written under another name and renamed, so a reader never sees
   half of it), and exits. */
#include <stdio.h>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#else
#include <unistd.h>
#endif

static int currentDir(char* out, int size) {
#ifdef _WIN32
  wchar_t wide[4096];
  DWORD n = GetCurrentDirectoryW(4096, wide);
  if (n == 0 || n >= 4096) return 0;
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, size, NULL, NULL) > 0;
#else
  return getcwd(out, (size_t)size) != NULL;
#endif
}

static int hasConsole(void) {
#ifdef _WIN32
  DWORD ids[4];
  return GetConsoleProcessList(ids, 4) > 0;
#else
  return isatty(0) || isatty(1) || isatty(2);
#endif
}

#ifdef _WIN32
/* What CreateProcess made of the creation flags, as the process parameters
   carry it: ConsoleHandle (the first reserved pointer) is none for
   DETACHED_PROCESS, and bit 0 of ConsoleFlags (the second) is the Ctrl-C
   immunity that CREATE_NEW_PROCESS_GROUP gives. */
static void startFlags(int* detached, int* newGroup) {
/* GCC takes NtCurrentTeb's read relative to the gs segment for an array access. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
  RTL_USER_PROCESS_PARAMETERS* params = NtCurrentTeb()->ProcessEnvironmentBlock->ProcessParameters;
#pragma GCC diagnostic pop
  HANDLE console = (HANDLE)params->Reserved2[0];
  *detached = console == NULL || console == INVALID_HANDLE_VALUE;
  *newGroup = ((ULONG)(ULONG_PTR)params->Reserved2[1] & 1) != 0;
}
#else
static void startFlags(int* detached, int* newGroup) {
  *detached = getsid(0) == getpid();
  *newGroup = getpgrp() == getpid();
}
#endif

int main(int argc, char** argv) {
  char cwd[8192];
  if (!currentDir(cwd, sizeof cwd)) return 1;
  FILE* f = fopen("loader-ran.txt.tmp", "wb");
  if (f == NULL) return 1;
  fprintf(f, "cwd=%s\nargs=%d\n", cwd, argc - 1);
  for (int i = 1; i < argc; i++) fprintf(f, "arg=%s\n", argv[i]);
  int detached = 0, newGroup = 0;
  startFlags(&detached, &newGroup);
  fprintf(f, "console=%d\ndetached=%d\nnewGroup=%d\n", hasConsole(), detached, newGroup);
  if (fclose(f) != 0) return 1;
  remove("loader-ran.txt");
  return rename("loader-ran.txt.tmp", "loader-ran.txt") == 0 ? 0 : 1;
}
