/* A stand-in game executable: it stays alive briefly so tests can see it run. */
#include <windows.h>

int main(void) {
  Sleep(3000);
  return 0;
}
