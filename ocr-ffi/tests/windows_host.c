/* A host of the library, built for Windows: loads the DLL at run time, resolves the three
 * functions by name and calls them as any host program would, then compares the answers of the
 * capture cases with those another build recorded (host_answers). The same source builds on
 * Linux with dlopen, to check the host itself.
 *
 * Usage: windows_host LIBRARY [ANSWERS]
 * Prints one line per failing case and ends with "N passed, M failed"; exits 1 on a failure. */
#include "host_cases.h"
#include "quorvel_ocr.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Both functions without parameters share this type. The calling convention is part of it and must
   match the library's, or the call itself would go wrong. */
typedef int32_t(QUORVEL_OCR_CALL* VersionFunction)(void);
typedef int32_t(QUORVEL_OCR_CALL* ReadFunction)(const uint8_t* const*, int32_t, int32_t, int32_t,
                                                int32_t, int32_t, int32_t, int32_t, int32_t,
                                                int32_t, int32_t, int32_t, QuorvelOcrAnswer*);
/* A neutral type for looked-up functions. It must be cast back to the real type before the call,
   as main does. */
typedef void (*AnyFunction)(void);

#if defined(_WIN32)
#include <windows.h>

static void* open_library(const char* path) { return (void*)LoadLibraryA(path); }

static AnyFunction find_function(void* library, const char* name) {
  /* Through a function type without parameters, which every function pointer converts to. */
  return (AnyFunction)(void (*)(void))GetProcAddress((HMODULE)library, name);
}

/* The error code is fetched while the arguments of printf are evaluated, before printing can make
   system calls that replace it. */
static void describe_load_error(const char* path) {
  printf("cannot load %s: error %lu\n", path, (unsigned long)GetLastError());
}
#else
#include <dlfcn.h>

/* RTLD_NOW resolves every symbol at load, so a missing dependency shows up here and not in the
   middle of a check. */
static void* open_library(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }

static AnyFunction find_function(void* library, const char* name) {
  void* address = dlsym(library, name);
  AnyFunction function = NULL;
  /* ISO C has no cast between object and function pointers; POSIX guarantees the bytes agree. */
  memcpy(&function, &address, sizeof function);
  return function;
}

static void describe_load_error(const char* path) {
  /* dlerror clears the error it returns, so it is called once and kept; it can also return NULL,
     which must not reach %s. */
  const char* error = dlerror();
  printf("cannot load %s: %s\n", path, error != NULL ? error : "unknown error");
}
#endif

static int passed = 0;
static int failed = 0;

/* Passes are only counted. A failure is printed and flushed at once, so the line survives if a
   later call into the library ends the process. */
static void record(int ok, const char* name, const char* detail) {
  if (ok) {
    ++passed;
  } else {
    ++failed;
    printf("FAIL %s: %s\n", name, detail);
    fflush(stdout);
  }
}

/* Gives the exit code for every path past the usage check: 1 after any failure, else 0. Bad usage
   exits with 2. */
static int finish(void) {
  printf("%d passed, %d failed\n", passed, failed);
  fflush(stdout);
  return failed == 0 ? 0 : 1;
}

/* Set by main once all three exports are found; the checks call through it and must not run
   earlier. */
static ReadFunction read_number;

/* Compares raw bytes, so reserved or padding bytes in the answer count as well. */
static int all_zero(const QuorvelOcrAnswer* answer) {
  const unsigned char* bytes = (const unsigned char*)answer;
  for (size_t i = 0; i < sizeof *answer; ++i)
    if (bytes[i] != 0)
      return 0;
  return 1;
}

/* ---- arguments and containment ---------------------------------------------------------- */

typedef struct Call {
  const char* name;
  const uint8_t* const* captures;
  int32_t count, width, height, stride, reference_height;
  int32_t region_x, region_y, region_width, region_height, point_x, point_y;
  /* The value run must return for this call: 0, -1 for rejected arguments or -2 for a contained
     failure. */
  int32_t expected; /* return code */
} Call;

static int32_t run(const Call* c, QuorvelOcrAnswer* answer) {
  return read_number(c->captures, c->count, c->width, c->height, c->stride, c->reference_height,
                     c->region_x, c->region_y, c->region_width, c->region_height, c->point_x,
                     c->point_y, answer);
}

/* Every call here must return its expected code and, since none of these captures holds a
 * number, leave a written answer all zero. */
static void check_calls(const Call* calls, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    QuorvelOcrAnswer answer;
    /* Starts the answer as non-zero bytes, so it passes only if the library itself cleared all of
       it, on rejected calls too. */
    memset(&answer, 0x5A, sizeof answer);
    const int32_t rc = run(&calls[i], &answer);
    char detail[128];
    if (rc != calls[i].expected) {
      snprintf(detail, sizeof detail, "returned %d, expected %d", (int)rc, (int)calls[i].expected);
      record(0, calls[i].name, detail);
    } else {
      record(all_zero(&answer), calls[i].name, "the answer is not all zero");
    }
  }
}

static void check_arguments(void) {
  /* S is exactly W * 4, a row without padding, so one byte less is the first stride too short. */
  enum { W = 16, H = 8, S = 64 };
  static uint8_t pixels[S * H];
  memset(pixels, 40, sizeof pixels);
  const uint8_t* one[1] = {pixels};
  const uint8_t* nine[9] = {pixels, pixels, pixels, pixels, pixels, pixels, pixels, pixels, pixels};
  const uint8_t* with_null[2] = {pixels, NULL};

  /* Each rejected row spoils one argument of an otherwise good call, so a wrong return points to
     that argument. With width INT_MAX, a row size computed in 32 bits would wrap to -4 and seem to
     fit the stride. */
  const Call calls[] = {
      /* name, captures, count, width, height, stride, reference height, region, point, rc */
      {"captures null", NULL, 1, W, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"count 0", one, 0, W, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"count 9", nine, 9, W, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"count -1", one, -1, W, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"width 0", one, 1, 0, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"width -1", one, 1, -1, H, S, 0, 0, 0, W, H, 4, 4, -1},
      {"height 0", one, 1, W, 0, S, 0, 0, 0, W, H, 4, 4, -1},
      {"height -8", one, 1, W, -8, S, 0, 0, 0, W, H, 4, 4, -1},
      {"stride -64", one, 1, W, H, -S, 0, 0, 0, W, H, 4, 4, -1},
      {"stride one byte short of a row", one, 1, W, H, W * 4 - 1, 0, 0, 0, W, H, 4, 4, -1},
      {"width x 4 beyond 32 bits", one, 1, INT_MAX, H, INT_MAX, 0, 0, 0, W, H, 4, 4, -1},
      {"reference height -1", one, 1, W, H, S, -1, 0, 0, W, H, 4, 4, -1},
      {"a null capture among two", with_null, 2, W, H, S, 0, 0, 0, W, H, 4, 4, -1},
      /* The accepted neighbours of the rejected values. */
      {"stride equal to a row", one, 1, W, H, W * 4, 0, 0, 0, W, H, 4, 4, 0},
      {"reference height 0", one, 1, W, H, S, 0, 0, 0, W, H, 4, 4, 0},
      {"nine captures listed, eight passed", nine, 8, W, H, S, 0, 0, 0, W, H, 4, 4, 0},
      {"region missing the capture", one, 1, W, H, S, 0, 100, 100, 5, 5, 4, 4, 0},
      {"region and point at the extremes", one, 1, W, H, S, 0, INT_MIN, INT_MIN, INT_MAX, INT_MAX,
       INT_MIN, INT_MAX, 0},
  };
  check_calls(calls, sizeof calls / sizeof calls[0]);

  /* Called directly, because check_calls always passes an answer to write to. */
  record(read_number(one, 1, W, H, S, 0, 0, 0, W, H, 4, 4, NULL) == -1, "answer null",
         "a null answer was not rejected");
  record(read_number(NULL, 0, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, NULL) == -1,
         "answer null with every other argument wrong", "a null answer was not rejected");
}

/* A region wider than the segmentation's 65536-pixel limit is an internal failure that the
 * library must contain: -2 and an all-zero answer, and the process goes on. */
static void check_containment(void) {
  /* One pixel past the limit, in a capture of a single row, which keeps the buffer at 262148
     bytes. */
  enum { WIDE = 65537 };
  uint8_t* pixels = malloc((size_t)WIDE * 4);
  if (pixels == NULL) {
    record(0, "containment", "out of memory");
    return;
  }
  memset(pixels, 40, (size_t)WIDE * 4);
  const uint8_t* one[1] = {pixels};
  /* The order matters: the second call follows the failure and shows that the library still reads.
     It uses the same capture with a region starting at column 1, so 65537 - 1 = 65536 columns are
     just accepted. */
  const Call calls[] = {
      {"region 65537 wide: contained failure", one, 1, WIDE, 1, WIDE * 4, 0, 0, 0, WIDE, 1, 0, 0,
       -2},
      {"region 65536 wide: reads", one, 1, WIDE, 1, WIDE * 4, 0, 1, 0, WIDE - 1, 1, 0, 0, 0},
  };
  check_calls(calls, sizeof calls / sizeof calls[0]);
  free(pixels);
}

/* ---- capture cases against recorded answers --------------------------------------------- */

typedef struct Expected {
  /* Holds 63 characters and the terminator, matching %63s in load_answers; change both together. */
  char name[64];
  int rc;
  char hex[HOST_ANSWER_HEX + 1];
  /* Set when a case claims this entry; entries left at 0 are reported at the end of check_cases. */
  int used;
} Expected;

enum { MAX_EXPECTED = 256 };
static Expected expected[MAX_EXPECTED];
static size_t expected_count = 0;

static int load_answers(const char* path) {
  FILE* in = fopen(path, "r");
  if (in == NULL) {
    record(0, path, "cannot open the answers file");
    return 0;
  }
  char line[512];
  int ok = 1;
  while (fgets(line, sizeof line, in) != NULL) {
    if (line[0] == '#' || line[0] == '\n')
      continue;
    Expected* e = &expected[expected_count];
    /* The capacity test must come first: with a full table e points one past the end, and the
       short circuit keeps sscanf from writing there. The length test catches answers cut short. */
    if (expected_count == MAX_EXPECTED ||
        sscanf(line, "%63s %d %96s", e->name, &e->rc, e->hex) != 3 ||
        strlen(e->hex) != HOST_ANSWER_HEX) {
      record(0, path, "malformed line or too many lines");
      ok = 0;
      break;
    }
    e->used = 0;
    /* Counted only after the line parsed in full, so a malformed line leaves no entry behind. */
    ++expected_count;
  }
  fclose(in);
  return ok;
}

/* Returns the first match. A duplicate further down is never marked as used and is therefore
   reported by check_cases. */
static Expected* find_expected(const char* name) {
  for (size_t i = 0; i < expected_count; ++i)
    if (strcmp(expected[i].name, name) == 0)
      return &expected[i];
  return NULL;
}

static int32_t read_case(const HostCase* c, const HostCaptures* captures,
                         QuorvelOcrAnswer* answer) {
  /* Bytes the library leaves unwritten stay 0x5A and show up as "5a" in the compared hex. */
  memset(answer, 0x5A, sizeof *answer);
  return read_number((const uint8_t* const*)captures->pixels, c->count, c->width, c->height,
                     captures->stride, c->reference_height, c->region_x, c->region_y,
                     c->region_width, c->region_height, c->point_x, c->point_y, answer);
}

static void check_cases(void) {
  for (size_t i = 0; i < host_case_count(); ++i) {
    const HostCase* c = host_case(i);
    Expected* e = find_expected(c->name);
    if (e == NULL) {
      record(0, c->name, "no recorded answer");
      continue;
    }
    /* Marked before drawing, so running out of memory is reported once and not again as an unused
       answer. */
    e->used = 1;
    HostCaptures captures;
    if (!host_draw(c, &captures)) {
      record(0, c->name, "out of memory");
      continue;
    }
    QuorvelOcrAnswer answer, again;
    const int32_t rc = read_case(c, &captures, &answer);
    /* Repeats the call on the same pixels, which are released only afterwards, to show that no
       state carried over changes the answer. */
    const int32_t rc_again = read_case(c, &captures, &again);
    host_release(&captures);

    char hex[HOST_ANSWER_HEX + 1];
    host_hex((const uint8_t*)&answer, sizeof answer, hex);
    /* Large enough for both hex strings and two return codes, at most 236 characters. */
    char detail[320];
    if (rc != e->rc || strcmp(hex, e->hex) != 0) {
      snprintf(detail, sizeof detail, "returned %d %s, recorded %d %s", (int)rc, hex, e->rc,
               e->hex);
      record(0, c->name, detail);
    } else if (rc_again != rc || memcmp(&answer, &again, sizeof answer) != 0) {
      record(0, c->name, "a second identical call answered differently");
    } else {
      record(1, c->name, "");
    }
  }
  /* The reverse check: without it, a case removed from the table would go unnoticed while its
     recorded answer remained. */
  for (size_t i = 0; i < expected_count; ++i)
    if (!expected[i].used)
      record(0, expected[i].name, "recorded answer without a case of that name");
}

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    puts("usage: windows_host LIBRARY [ANSWERS]");
    return 2;
  }
  void* library = open_library(argv[1]);
  if (library == NULL) {
    describe_load_error(argv[1]);
    record(0, "load", argv[1]);
    return finish();
  }
  VersionFunction abi = NULL, answer_size = NULL;
  {
    AnyFunction f = find_function(library, "quorvel_ocr_abi");
    AnyFunction g = find_function(library, "quorvel_ocr_answer_size");
    AnyFunction h = find_function(library, "quorvel_ocr_read");
    record(f != NULL && g != NULL && h != NULL, "exports",
           "quorvel_ocr_abi, quorvel_ocr_answer_size or quorvel_ocr_read is missing");
    /* Stops here, since the checks below would call through a null pointer. */
    if (f == NULL || g == NULL || h == NULL)
      return finish();
    abi = (VersionFunction)f;
    answer_size = (VersionFunction)g;
    read_number = (ReadFunction)h;
  }
  record(abi() == QUORVEL_OCR_ABI, "interface version", "quorvel_ocr_abi() is not 1");
  /* Checks the library and the header this host was built with. The 48 bytes also fix the hex
     length of 96 for which the buffers are sized. */
  record(answer_size() == 48 && sizeof(QuorvelOcrAnswer) == 48, "answer size",
         "quorvel_ocr_answer_size() is not 48");

  check_arguments();
  check_containment();
  /* Without ANSWERS the capture cases are not run. If loading fails, they are skipped too, but
     load_answers has already recorded a failure, so the exit code is still 1. */
  if (argc == 3 && load_answers(argv[2]))
    check_cases();
  return finish();
}
