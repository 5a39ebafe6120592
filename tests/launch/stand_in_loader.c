/* A stand-in for the SKSE loader, installed from the tests' SKSE archive. It
   records the folder it was started in, its arguments, whether it was given a
   console, and how it was detached from its starter into "loader-ran.txt" in
   that folder (written under another name and renamed, so a reader never sees
   half of it), and exits.
   When the folder holds "stand-in-game.txt" with a number of seconds, it also
   starts a stand-in game first: a copy of itself named SkyrimSE.exe in the
   folder "stand-in-game", which stays alive that long, so that the launcher
   sees a game run and end. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#include <winternl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#define GAME_DIR "stand-in-game"

static int copyFile(const char* from, const char* to) {
  FILE* in = fopen(from, "rb");
  if (in == NULL) return 0;
  FILE* out = fopen(to, "wb");
  if (out == NULL) {
    fclose(in);
    return 0;
  }
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, in)) > 0) fwrite(buf, 1, n, out);
  fclose(in);
  return fclose(out) == 0;
}

static void startGame(int seconds) {
  char secs[32];
  snprintf(secs, sizeof secs, "%d", seconds);
#ifdef _WIN32
  char self[4096];
  if (GetModuleFileNameA(NULL, self, sizeof self) == 0) return;
  CreateDirectoryA(GAME_DIR, NULL);
  if (!copyFile(self, GAME_DIR "\\SkyrimSE.exe")) return;
  char cmd[256];
  snprintf(cmd, sizeof cmd, "\"" GAME_DIR "\\SkyrimSE.exe\" --stand-in-game %s", secs);
  STARTUPINFOA si;
  PROCESS_INFORMATION pi;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  if (CreateProcessA(GAME_DIR "\\SkyrimSE.exe", cmd, NULL, NULL, FALSE, DETACHED_PROCESS, NULL,
                     NULL, &si, &pi)) {
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
#else
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return;
  self[n] = 0;
  mkdir(GAME_DIR, 0755);
  if (!copyFile(self, GAME_DIR "/SkyrimSE.exe")) return;
  chmod(GAME_DIR "/SkyrimSE.exe", 0755);
  if (fork() == 0) {
    execl(GAME_DIR "/SkyrimSE.exe", GAME_DIR "/SkyrimSE.exe", "--stand-in-game", secs, (char*)NULL);
    _exit(127);
  }
#endif
}

static void sleepSeconds(int seconds) {
#ifdef _WIN32
  Sleep((DWORD)seconds * 1000);
#else
  sleep((unsigned)seconds);
#endif
}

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
  if (argc == 3 && strcmp(argv[1], "--stand-in-game") == 0) {
    sleepSeconds(atoi(argv[2]));
    return 0;
  }
  FILE* game = fopen("stand-in-game.txt", "rb");
  if (game != NULL) {
    int seconds = 0;
    if (fscanf(game, "%d", &seconds) == 1 && seconds > 0) startGame(seconds);
    fclose(game);
  }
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
