/* The capture cases: plain patterns, and numbers drawn in a 5 x 7 pixel font scaled up, on
 * various backgrounds, with the call a host makes on each. */
#include "host_cases.h"

#include <stdlib.h>
#include <string.h>

/* ---- drawing ---------------------------------------------------------------------------- */

/* Colours are 0xAARRGGBB; a capture stores them as blue, green, red, alpha. */
static void put(const HostCanvas* c, int32_t x, int32_t y, uint32_t colour) {
  /* Pixels outside the canvas are dropped, so shapes may run past an edge and the padding bytes
     after the last column are not touched. */
  if (x < 0 || y < 0 || x >= c->width || y >= c->height)
    return;
  uint8_t* p = c->pixels + (size_t)y * (size_t)c->stride + (size_t)x * 4;
  p[0] = (uint8_t)(colour & 0xFFu);
  p[1] = (uint8_t)((colour >> 8) & 0xFFu);
  p[2] = (uint8_t)((colour >> 16) & 0xFFu);
  p[3] = (uint8_t)(colour >> 24);
}

/* Covers columns x to x + w - 1 and rows y to y + h - 1. A zero or negative size draws nothing. */
static void fill_rect(const HostCanvas* c, int32_t x, int32_t y, int32_t w, int32_t h,
                      uint32_t colour) {
  for (int32_t row = y; row < y + h; ++row)
    for (int32_t col = x; col < x + w; ++col)
      put(c, col, row, colour);
}

/* Reaches width, not stride, so row padding keeps the pattern host_draw laid down. */
static void fill(const HostCanvas* c, uint32_t colour) {
  fill_rect(c, 0, 0, c->width, c->height, colour);
}

/* The level must stay within 0 to 255, since a larger one would spill into the next channel. Level
   20 gives 0xFF141414. */
static uint32_t grey(uint32_t level) { return 0xFF000000u | level << 16 | level << 8 | level; }

/* Rows of each glyph, bit 4 the leftmost column. */
static const uint8_t* glyph_rows(char ch) {
  static const uint8_t digits[10][7] = {
      {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
      {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
      {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
      {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
      {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
  };
  static const uint8_t hash[7] = {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A};
  static const uint8_t colon[7] = {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00};
  static const uint8_t letter_a[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
  static const uint8_t blank[7] = {0};
  if (ch >= '0' && ch <= '9')
    return digits[ch - '0'];
  switch (ch) {
  case '#':
    return hash;
  case ':':
    return colon;
  case 'A':
    return letter_a;
  /* Any other character, a space included, sets no pixels, yet draw_text still advances past it. */
  default:
    return blank;
  }
}

/* Text in the 5 x 7 font, each font pixel scale_x x scale_y capture pixels, one font column
 * between glyphs; (x, y) is the top left corner of the first glyph. */
static void draw_text(const HostCanvas* c, int32_t x, int32_t y, const char* text, int32_t scale_x,
                      int32_t scale_y, uint32_t colour) {
  /* Five glyph columns and an empty one make the step. At scale 3 that is 18 pixels, so "#123"
     from x = 20 has its glyphs at 20, 38, 56 and 74 and its cells end at column 88. */
  for (; *text != '\0'; ++text, x += 6 * scale_x) {
    const uint8_t* rows = glyph_rows(*text);
    for (int32_t r = 0; r < 7; ++r)
      for (int32_t col = 0; col < 5; ++col)
        if (rows[r] & (0x10u >> col))
          fill_rect(c, x + col * scale_x, y + r * scale_y, scale_x, scale_y, colour);
  }
}

/* A fixed linear congruential generator, so every build draws the same noise. */
static uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  /* The state wraps modulo 2^32. The top byte is used because the low bits of such a generator
     repeat after short periods. */
  return *state >> 24;
}

/* Adds noise in [-amplitude, amplitude] to the colour bytes, clamped to 0..255. */
static void add_noise(const HostCanvas* c, uint32_t amplitude, uint32_t seed) {
  /* The state restarts from the seed on each call, so all captures of a case get the same noise. */
  uint32_t state = seed;
  for (int32_t y = 0; y < c->height; ++y) {
    uint8_t* p = c->pixels + (size_t)y * (size_t)c->stride;
    for (int32_t x = 0; x < c->width * 4; ++x) {
      /* Alpha is skipped before a random number is drawn, so a pixel consumes exactly three.
         Consuming a fourth would change all later noise and with it the recorded answers. */
      if (x % 4 == 3)
        continue;
      /* Amplitude 30 gives a remainder of 0 to 60 and so a delta of -30 to 30. A draw is at most
         255, so an amplitude above 127 would not reach its upper end. */
      const int32_t delta =
          (int32_t)(next_random(&state) % (2 * amplitude + 1)) - (int32_t)amplitude;
      const int32_t v = p[x] + delta;
      p[x] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

/* A 3 x 3 box blur of the colour bytes: the grey edges of rendered text. */
static void soften(const HostCanvas* c) {
  const size_t size = (size_t)c->height * (size_t)c->stride;
  uint8_t* copy = malloc(size);
  if (copy == NULL)
    return;
  /* The sums read from this copy; reading the canvas itself would feed already blurred pixels into
     their neighbours. */
  memcpy(copy, c->pixels, size);
  for (int32_t y = 0; y < c->height; ++y)
    for (int32_t x = 0; x < c->width; ++x)
      for (int32_t k = 0; k < 3; ++k) {
        uint32_t sum = 0, n = 0;
        for (int32_t dy = -1; dy <= 1; ++dy)
          for (int32_t dx = -1; dx <= 1; ++dx) {
            const int32_t yy = y + dy, xx = x + dx;
            /* Neighbours outside the picture are left out of both sum and count, so edges do not
               darken and padding is not read. A corner averages 4 pixels, an edge 6, the inside 9. */
            if (yy < 0 || xx < 0 || yy >= c->height || xx >= c->width)
              continue;
            sum += copy[(size_t)yy * (size_t)c->stride + (size_t)xx * 4 + (size_t)k];
            ++n;
          }
        c->pixels[(size_t)y * (size_t)c->stride + (size_t)x * 4 + (size_t)k] = (uint8_t)(sum / n);
      }
  free(copy);
}

/* Colour a comes first: with width 3, columns 0 to 2 are a and 3 to 5 are b. The width must not be
   zero, as it divides. */
static void vertical_stripes(const HostCanvas* c, int32_t width, uint32_t a, uint32_t b) {
  for (int32_t x = 0; x < c->width; ++x)
    fill_rect(c, x, 0, 1, c->height, (x / width) % 2 ? b : a);
}

static void horizontal_gradient(const HostCanvas* c, uint32_t from, uint32_t to) {
  for (int32_t x = 0; x < c->width; ++x) {
    /* The last column stays just short of the end level: from 10 to 120 over 1280 columns, x = 640
       gives 65 and x = 1279 gives 119. The levels are unsigned, so from must not exceed to. */
    const uint32_t level = from + (uint32_t)((int64_t)(to - from) * x / c->width);
    fill_rect(c, x, 0, 1, c->height, grey(level));
  }
}

/* ---- the cases' pictures ---------------------------------------------------------------- */

static const uint32_t white = 0xFFFFFFFFu;
static const uint32_t black = 0xFF000000u;

/* The index is there for the type of HostCase's draw field. A picture that ignores it looks the
   same in every capture of its case. */
static void uniform_dark(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(20));
}

static void uniform_white(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, white);
}

static void stripes_across(const HostCanvas* c, int32_t i) {
  (void)i;
  vertical_stripes(c, 3, grey(30), grey(220));
}

/* Bands of four rows, starting dark: rows 0 to 3 are grey 10, rows 4 to 7 grey 200. */
static void stripes_down(const HostCanvas* c, int32_t i) {
  (void)i;
  for (int32_t y = 0; y < c->height; ++y)
    fill_rect(c, 0, y, c->width, 1, (y / 4) % 2 ? grey(200) : grey(10));
}

static void rectangles(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(25));
  fill_rect(c, 10, 8, 30, 20, grey(230));
  fill_rect(c, 50, 30, 6, 40, grey(180));
  fill_rect(c, 70, 12, 60, 5, 0xFF40C0F0u);
  fill_rect(c, 100, 40, 25, 25, grey(90));
  fill_rect(c, 140, 60, 3, 3, white);
}

/* Mid grey with amplitude 127 spreads each colour byte over 1 to 255, so the clamp in add_noise
   does not distort the extremes. */
static void noise(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(128));
  add_noise(c, 127, 12345u);
}

/* The text covers columns 20 to 88 and rows 12 to 32. Several cases share this picture and vary
   only the region, point, padding or count. */
static void hash123(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 20, 12, "#123", 3, 3, white);
}

static void hash123_soft(const HostCanvas* c, int32_t i) {
  hash123(c, i);
  soften(c);
}

/* The uneven scale makes each glyph 15 pixels wide and 28 high. */
static void hash4567_dark_on_light(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(235));
  draw_text(c, 16, 10, "#4567", 3, 4, grey(15));
}

/* Noise comes after the text, so the glyphs are disturbed as well as the background. */
static void hash89_noisy(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(40));
  draw_text(c, 30, 14, "#89", 4, 4, grey(210));
  add_noise(c, 30, 777u);
}

static void hash_coloured(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, 0xFF101850u);
  draw_text(c, 12, 10, "#605", 3, 3, 0xFFFF2020u);
}

static void hash_any_alpha(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, 0x00181818u);
  draw_text(c, 12, 10, "#31", 3, 3, 0x7FE0E0E0u);
  /* Replaces the alpha values the colours above left behind with a pattern that varies from pixel
     to pixel, wrapping at 256: at (30, 20) the sum 470 is stored as 214. */
  for (int32_t y = 0; y < c->height; ++y)
    for (int32_t x = 0; x < c->width; ++x)
      c->pixels[(size_t)y * (size_t)c->stride + (size_t)x * 4 + 3] = (uint8_t)(x * 7 + y * 13);
}

static void hash_tiny(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 6, 6, "#42", 1, 1, white);
}

static void hash_wide(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 10, 10, "#58", 5, 3, white);
}

/* Seven digits end at column 148 of a capture 180 wide, so the number is whole and no edge cuts
   it. */
static void hash_too_long(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 8, 10, "#1234567", 3, 3, white);
}

static void hash_alone(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 20, 10, "#", 3, 3, white);
}

static void hash_with_colon(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 10, 10, "#77:", 3, 3, white);
}

static void hash_with_letter(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, 10, 10, "#12A4", 3, 3, white);
}

/* At width 140 the text starts at column 90. The '8' covers columns 126 to 140 and loses its last
   one, while '7' and '6' fall wholly outside and are clipped by put. */
static void hash_past_right_edge(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, black);
  draw_text(c, c->width - 50, 10, "#9876", 3, 3, white);
}

/* The numbers cover columns 10 to 60 and 150 to 218. The two cases using this picture differ only
   in the point, x = 25 or x = 180. */
static void two_numbers(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(30));
  draw_text(c, 10, 12, "#12", 3, 3, grey(240));
  draw_text(c, 150, 12, "#345", 3, 3, grey(240));
}

/* Capture i moves right by i pixels, and odd ones also down by one: capture 0 is at (20, 12),
   capture 1 at (21, 13), capture 7 at (27, 13). */
static void hash_shifted_per_capture(const HostCanvas* c, int32_t i) {
  fill(c, black);
  draw_text(c, 20 + i, 12 + i % 2, "#2718", 3, 3, white);
  soften(c);
}

/* Only the last digit depends on the index, so the captures contradict each other in one glyph. */
static void hash_second_differs(const HostCanvas* c, int32_t i) {
  fill(c, black);
  draw_text(c, 20, 12, i == 0 ? "#123" : "#124", 3, 3, white);
}

/* The background changes at columns 40, 80 and 120. The '6' covers columns 78 to 92, so one change
   runs through it. */
static void hash_on_stripes(const HostCanvas* c, int32_t i) {
  (void)i;
  vertical_stripes(c, 40, grey(20), grey(60));
  draw_text(c, 24, 14, "#406", 3, 3, grey(230));
}

static void hash_large(const HostCanvas* c, int32_t i) {
  (void)i;
  fill(c, grey(10));
  draw_text(c, 20, 20, "#90", 7, 7, grey(250));
}

/* The noise goes under the text and the blur comes last, over both. The case's point (640, 345)
   lies in "#2024"; "#11" stands far from it. */
static void hash_on_gradient(const HostCanvas* c, int32_t i) {
  (void)i;
  horizontal_gradient(c, 10, 120);
  add_noise(c, 8, 4242u);
  draw_text(c, 600, 330, "#2024", 4, 4, white);
  draw_text(c, 200, 100, "#11", 2, 2, grey(200));
  soften(c);
}

/* ---- the table -------------------------------------------------------------------------- */

#define WHOLE(w, h) 0, 0, (w), (h)

/* Rows are positional and must follow the field order of HostCase. Names must be unique, because
   windows_host pairs cases with recorded answers by name; adding, renaming or redrawing a case
   calls for a new recording. In the cut case the region ends at column 59, inside the '2' that
   starts at 56. */
static const HostCase cases[] = {
    /* name, count, width, height, row padding, reference height, region, point, picture */
    {"uniform-dark", 1, 64, 32, 0, 0, WHOLE(64, 32), 32, 16, uniform_dark},
    {"uniform-white", 1, 64, 32, 0, 0, WHOLE(64, 32), 32, 16, uniform_white},
    {"stripes-across", 1, 120, 40, 0, 0, WHOLE(120, 40), 60, 20, stripes_across},
    {"stripes-down", 1, 120, 40, 0, 0, WHOLE(120, 40), 60, 20, stripes_down},
    {"rectangles", 1, 160, 80, 0, 0, WHOLE(160, 80), 80, 40, rectangles},
    {"noise", 1, 160, 90, 0, 0, WHOLE(160, 90), 80, 45, noise},
    {"hash123", 1, 160, 48, 0, 0, WHOLE(160, 48), 50, 22, hash123},
    {"hash123-soft", 1, 160, 48, 0, 0, WHOLE(160, 48), 50, 22, hash123_soft},
    {"hash123-padded-rows", 1, 160, 48, 12, 0, WHOLE(160, 48), 50, 22, hash123},
    {"hash123-point-far-away", 1, 160, 48, 0, 0, WHOLE(160, 48), -5000, 9000, hash123},
    {"hash123-region-offset", 1, 160, 48, 0, 0, 10, 5, 120, 40, 50, 22, hash123},
    {"hash123-region-cuts-number", 1, 160, 48, 0, 0, 0, 0, 60, 48, 40, 22, hash123},
    {"hash4567-dark-on-light", 1, 200, 48, 0, 0, WHOLE(200, 48), 70, 24, hash4567_dark_on_light},
    {"hash89-noisy", 1, 140, 60, 0, 0, WHOLE(140, 60), 60, 28, hash89_noisy},
    {"hash605-coloured", 1, 120, 44, 0, 0, WHOLE(120, 44), 40, 20, hash_coloured},
    {"hash31-any-alpha", 1, 100, 44, 0, 0, WHOLE(100, 44), 30, 20, hash_any_alpha},
    {"hash42-tiny", 1, 40, 20, 0, 0, WHOLE(40, 20), 12, 9, hash_tiny},
    {"hash58-wide", 1, 120, 44, 0, 0, WHOLE(120, 44), 50, 20, hash_wide},
    {"hash1234567-too-long", 1, 180, 44, 0, 0, WHOLE(180, 44), 60, 20, hash_too_long},
    {"hash-alone", 1, 80, 44, 0, 0, WHOLE(80, 44), 28, 20, hash_alone},
    {"hash77-colon", 1, 120, 44, 0, 0, WHOLE(120, 44), 30, 20, hash_with_colon},
    {"hash12A4-letter", 1, 140, 44, 0, 0, WHOLE(140, 44), 40, 20, hash_with_letter},
    {"hash9876-past-right-edge", 1, 140, 44, 0, 0, WHOLE(140, 44), 110, 20, hash_past_right_edge},
    {"two-numbers-point-at-second", 1, 240, 48, 0, 0, WHOLE(240, 48), 180, 22, two_numbers},
    {"two-numbers-point-at-first", 1, 240, 48, 0, 0, WHOLE(240, 48), 25, 22, two_numbers},
    {"hash406-on-stripes", 1, 140, 50, 0, 0, WHOLE(140, 50), 50, 24, hash_on_stripes},
    {"two-captures-same", 2, 160, 48, 0, 0, WHOLE(160, 48), 50, 22, hash123},
    {"two-captures-shifted", 2, 160, 48, 0, 0, WHOLE(160, 48), 50, 22, hash_shifted_per_capture},
    {"two-captures-differ", 2, 160, 48, 0, 0, WHOLE(160, 48), 50, 22, hash_second_differs},
    {"eight-captures-shifted", 8, 160, 48, 4, 0, WHOLE(160, 48), 50, 22, hash_shifted_per_capture},
    {"hash90-reference-1500", 1, 240, 100, 0, 1500, WHOLE(240, 100), 80, 45, hash_large},
    {"hash90-reference-2160", 1, 240, 100, 0, 2160, WHOLE(240, 100), 80, 45, hash_large},
    {"hd-gradient", 1, 1280, 720, 0, 0, WHOLE(1280, 720), 640, 345, hash_on_gradient},
};

size_t host_case_count(void) { return sizeof cases / sizeof cases[0]; }

/* An index past the end gives NULL, so a caller must stay below host_case_count before using the
   result. */
const HostCase* host_case(size_t index) { return index < host_case_count() ? &cases[index] : NULL; }

int host_draw(const HostCase* c, HostCaptures* out) {
  /* Clearing every slot first lets host_release run on a partly filled set, since free accepts
     NULL. */
  memset(out, 0, sizeof *out);
  /* For example, 160 pixels with 12 bytes of padding give a stride of 652. */
  out->stride = c->width * 4 + c->row_padding;
  const size_t size = (size_t)out->stride * (size_t)c->height;
  for (int32_t i = 0; i < c->count && i < HOST_MAX_CAPTURES; ++i) {
    out->pixels[i] = malloc(size);
    if (out->pixels[i] == NULL) {
      /* Frees the captures drawn so far, so after a return of 0 the caller has nothing to release. */
      host_release(out);
      return 0;
    }
    /* Fills the whole buffer, padding included, before drawing. The pictures overwrite only the
       pixels, and the bytes left over are the same on every run. */
    memset(out->pixels[i], 0xEE, size);
    const HostCanvas canvas = {out->pixels[i], c->width, c->height, out->stride};
    c->draw(&canvas, i);
  }
  return 1;
}

void host_release(HostCaptures* captures) {
  for (int i = 0; i < HOST_MAX_CAPTURES; ++i) {
    free(captures->pixels[i]);
    /* Resetting the slot makes a second release harmless. */
    captures->pixels[i] = NULL;
  }
}

void host_hex(const uint8_t* bytes, size_t count, char* out) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    /* The high half comes first, so the byte 0x5A becomes "5a". */
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0x0F];
  }
  out[2 * count] = '\0';
}
