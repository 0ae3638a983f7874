#include "SignalCleanup.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "Temporaries.h"

namespace {

// The waiting thread's stack: it only removes files. Small, so that it
// costs little of a limited address space.
constexpr size_t WAITER_STACK_BYTES = 256 << 10;

sigset_t caught;

void* waitForSignal(void*) {
  int sig = 0;
  while (sigwait(&caught, &sig) != 0) {
  }
  removeTemporaries(true);
  // Held until the end: no output is moved into place after this.
  temporariesLock().lock();
  signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  raise(sig);
  _exit(128 + sig);  // not reached: the default action ends the process
}

}  // namespace

void startSignalCleanup() {
  sigemptyset(&caught);
  bool any = false;
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction old;
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    sigaddset(&caught, sig);
    any = true;
  }
  if (!any) return;
  sigset_t previous;
  if (pthread_sigmask(SIG_BLOCK, &caught, &previous) != 0) return;
  pthread_attr_t attr;
  bool started = false;
  if (pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, WAITER_STACK_BYTES);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    started = pthread_create(&thread, &attr, waitForSignal, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
