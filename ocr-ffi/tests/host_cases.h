/* Capture cases shared by the test host and the recorder of expected answers: synthetic BGRA
 * captures drawn in code, each with the call a host makes on them. Plain C, so that every
 * build of the host compiles the very same cases. */
#ifndef QUORVEL_HOST_CASES_H
#define QUORVEL_HOST_CASES_H

#include <stddef.h>
#include <stdint.h>

#define HOST_MAX_CAPTURES 8

/* One capture being drawn. */
typedef struct HostCanvas {
  uint8_t* pixels;
  int32_t width;
  int32_t height;
  int32_t stride;
} HostCanvas;

typedef struct HostCase {
  const char* name; /* no spaces: the first word of a line of the answers file */
  int32_t count;
  int32_t width;
  int32_t height;
  int32_t row_padding; /* stride = width * 4 + row_padding */
  int32_t reference_height;
  int32_t region_x, region_y, region_width, region_height;
  int32_t point_x, point_y;
  void (*draw)(const HostCanvas* canvas, int32_t index); /* draws capture `index` */
} HostCase;

/* The drawn captures of one case. */
typedef struct HostCaptures {
  uint8_t* pixels[HOST_MAX_CAPTURES];
  int32_t stride;
} HostCaptures;

size_t host_case_count(void);
const HostCase* host_case(size_t index);

/* Allocates and draws the captures of a case; returns 0 when memory is short. Padding bytes at
 * the end of each row hold a fixed pattern that no reading may depend on. */
int host_draw(const HostCase* c, HostCaptures* out);
void host_release(HostCaptures* captures);

/* The answers file: one line per case, "name return-code hex", where hex is the 48 bytes of
 * the Answer in lower-case hex (96 characters). Lines starting with '#' are comments. */
#define HOST_ANSWER_HEX 96
void host_hex(const uint8_t* bytes, size_t count, char* out); /* writes 2 * count + 1 chars */

#endif
