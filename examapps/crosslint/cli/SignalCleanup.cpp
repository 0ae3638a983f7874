#include "cli/SignalCleanup.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "model/Temporaries.h"

namespace {

// The waiting thread's stack: it only removes files. Small, so that it
// costs little of a limited address space.
constexpr size_t WAITER_STACK_BYTES = 256 << 10;

int signalFd = -1;  // delivers the caught signals
int stopFd = -1;    // tells the thread that the program ends normally
pthread_t waiter;

void* waitForSignal(void*) {
  pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  signalfd_siginfo info;
  for (;;) {
    if (poll(fds, 2, -1) < 0) continue;  // EINTR
    if (fds[1].revents != 0) return nullptr;
    if (read(signalFd, &info, sizeof info) == (ssize_t)sizeof info) break;
  }
  int sig = (int)info.ssi_signo;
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

// At the normal end the thread is ended and joined, so that nothing of it
// is left when the process goes.
void stopWaiter() {
  uint64_t one = 1;
  if (write(stopFd, &one, sizeof one) == (ssize_t)sizeof one)
    pthread_join(waiter, nullptr);
}

}  // namespace

void startSignalCleanup() {
  sigset_t caught;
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
  signalFd = signalfd(-1, &caught, SFD_CLOEXEC);
  stopFd = eventfd(0, EFD_CLOEXEC);
  bool started = false;
  pthread_attr_t attr;
  if (signalFd >= 0 && stopFd >= 0 && pthread_attr_init(&attr) == 0) {
    pthread_attr_setstacksize(&attr, WAITER_STACK_BYTES);
    started = pthread_create(&waiter, &attr, waitForSignal, nullptr) == 0;
    pthread_attr_destroy(&attr);
  }
  if (started && atexit(stopWaiter) == 0) return;
  if (started) {
    // Left running: it still does its work, only not joined at the end.
    pthread_detach(waiter);
    return;
  }
  for (int* fd : {&signalFd, &stopFd}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}
