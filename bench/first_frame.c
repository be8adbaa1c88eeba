/* One measured start of a program under X: starts it in its own session, watches the screen
 * through MIT-SHM screenshots of the top-left corner and reports, in milliseconds from just
 * before exec:
 *   mark     the first frame showing the header mark (a dark-blue square holding an accent ring)
 *   content  the first frame showing a large accent area (the sign-in card's main button of the
 *            application, the block the bare page's script adds)
 * then the PSS of the program's whole process tree (KiB) and the number of processes, sampled
 * SETTLE ms after the start but no earlier than 3 s after the content frame (a loaded machine
 * must not catch the program half-way), and ends the session. Output: one line "mark content pss processes";
 * a figure that was never reached is -1.
 *   first_frame [--settle MS] [--timeout MS] [--detail] -- PROGRAM [ARG...]
 * --detail also prints, per process of the tree, its command name and the fields of
 * /proc/PID/smaps_rollup to stderr. */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { W = 800, H = 520, POLL_US = 4000 };

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int near(uint32_t px, int r, int g, int b) {
  int pr = (px >> 16) & 0xff, pg = (px >> 8) & 0xff, pb = px & 0xff;
  return abs(pr - r) <= 8 && abs(pg - g) <= 8 && abs(pb - b) <= 8;
}

/* Children of PID from /proc/PID/task/STAR/children, appended to OUT. */
static int tree(pid_t pid, pid_t* out, int n, int max) {
  if (n >= max) return n;
  out[n++] = pid;
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", pid);
  DIR* d = opendir(path);
  if (!d) return n;
  struct dirent* e;
  while ((e = readdir(d))) {
    if (e->d_name[0] == '.') continue;
    char cp[320];
    snprintf(cp, sizeof cp, "/proc/%d/task/%s/children", pid, e->d_name);
    FILE* f = fopen(cp, "r");
    if (!f) continue;
    int c;
    while (fscanf(f, "%d", &c) == 1) n = tree(c, out, n, max);
    fclose(f);
  }
  closedir(d);
  return n;
}

static long pss_kib(pid_t pid, int detail) {
  char path[64], line[256];
  long pss = 0;
  if (detail) {
    snprintf(path, sizeof path, "/proc/%d/comm", pid);
    FILE* c = fopen(path, "r");
    if (c && fgets(line, sizeof line, c)) fprintf(stderr, "== %d %s", pid, line);
    if (c) fclose(c);
  }
  snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  while (fgets(line, sizeof line, f)) {
    long v;
    if (sscanf(line, "Pss: %ld", &v) == 1) pss = v;
    if (detail && strchr(line, ':') && !strstr(line, "-")) fputs(line, stderr);
  }
  fclose(f);
  return pss;
}

int main(int argc, char** argv) {
  long settle = 5000, settle_after = 3000, timeout = 60000;
  int detail = 0, i = 1;
  for (; i < argc; i++) {
    if (!strcmp(argv[i], "--settle") && i + 1 < argc) settle = atol(argv[++i]);
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = atol(argv[++i]);
    else if (!strcmp(argv[i], "--detail")) detail = 1;
    else if (!strcmp(argv[i], "--")) { i++; break; }
    else break;
  }
  if (i >= argc) {
    fprintf(stderr, "usage: first_frame [--settle MS] [--timeout MS] [--detail] -- PROGRAM [ARG...]\n");
    return 2;
  }
  /* The X server resets when its last client leaves; the previous run may just have done so. */
  Display* dpy = NULL;
  for (int k = 0; k < 50 && !(dpy = XOpenDisplay(NULL)); k++) usleep(100000);
  if (!dpy || !XShmQueryExtension(dpy) || DefaultDepth(dpy, DefaultScreen(dpy)) != 24) {
    fprintf(stderr, "first_frame: needs an X display of depth 24 with MIT-SHM\n");
    return 2;
  }
  int scr = DefaultScreen(dpy);
  Window root = RootWindow(dpy, scr);
  XShmSegmentInfo shm;
  XImage* img = XShmCreateImage(dpy, DefaultVisual(dpy, scr), DefaultDepth(dpy, scr), ZPixmap,
                                NULL, &shm, W, H);
  shm.shmid = shmget(IPC_PRIVATE, (size_t)img->bytes_per_line * img->height, IPC_CREAT | 0600);
  shm.shmaddr = img->data = shmat(shm.shmid, NULL, 0);
  shm.readOnly = False;
  XShmAttach(dpy, &shm);
  XSync(dpy, False);
  shmctl(shm.shmid, IPC_RMID, NULL);

  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    setsid();
    execvp(argv[i], argv + i);
    _exit(127);
  }
  double mark = -1, content = -1;
  long pss = -1;
  int n = 0;
  for (;;) {
    double t = now_ms() - t0;
    if (pss < 0 && t >= settle && content >= 0 && t >= content + settle_after) {
      pid_t procs[64];
      n = tree(pid, procs, 0, 64);
      pss = 0;
      for (int k = 0; k < n; k++) pss += pss_kib(procs[k], detail);
    }
    if (t > timeout || pss >= 0) break;
    if (content < 0) {
      XShmGetImage(dpy, root, img, 0, 0, AllPlanes);
      /* Every second pixel of every second row: cheap enough to leave the CPU to the program. */
      long navy = 0, accent = 0;
      for (int y = 0; y < H; y += 2) {
        const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
        for (int x = 0; x < W; x += 2) {
          if (near(row[x], 0x1c, 0x2c, 0x52)) navy++;
          else if (near(row[x], 0xf2, 0x6b, 0x1d)) accent++;
        }
      }
      if (mark < 0 && navy >= 200 && accent >= 25) mark = t;
      if (mark >= 0 && accent >= 1200) content = t;
    }
    if (waitpid(pid, NULL, WNOHANG) == pid) {
      pid = -1;
      break;
    }
    usleep(content < 0 ? POLL_US : 20000);
  }
  if (pid > 0) {
    kill(-pid, SIGTERM);
    for (int k = 0; k < 300 && waitpid(pid, NULL, WNOHANG) == 0; k++) usleep(10000);
    if (waitpid(pid, NULL, WNOHANG) == 0) {
      kill(-pid, SIGKILL);
      waitpid(pid, NULL, 0);
    }
    /* The session's other processes (WebKit's helpers) end with their parent; wait for them
     * too, so that the next start has the machine to itself. */
    for (int k = 0; k < 300 && kill(-pid, 0) == 0; k++) usleep(10000);
  }
  printf("%.1f %.1f %ld %d\n", mark, content, pss, n);
  XShmDetach(dpy, &shm);
  shmdt(shm.shmaddr);
  XCloseDisplay(dpy);
  return 0;
}
