/* quorvel_ocr: reads the printed number "#" + 1 to 6 digits nearest a point of one to eight
 * BGRA screen captures of the same area. Three plain C functions and one 48-byte record. */
#ifndef QUORVEL_OCR_H
#define QUORVEL_OCR_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(QUORVEL_OCR_BUILDING)
#define QUORVEL_OCR_API __declspec(dllexport)
#else
#define QUORVEL_OCR_API __declspec(dllimport)
#endif
#define QUORVEL_OCR_CALL __cdecl
#else
#define QUORVEL_OCR_API __attribute__((visibility("default")))
#define QUORVEL_OCR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Interface version of this header. */
#define QUORVEL_OCR_ABI 1

/* status */
#define QUORVEL_OCR_NO_READING 0u
#define QUORVEL_OCR_DIGITS_READ 1u
#define QUORVEL_OCR_FAILED 2u

/* error_code, when status is QUORVEL_OCR_FAILED */
#define QUORVEL_OCR_TOO_SMALL 1u         /* the leading '#' is less than 9 pixels high */
#define QUORVEL_OCR_CONTESTED 2u         /* marks at or near the number cannot be read reliably */
#define QUORVEL_OCR_INCONSISTENT 3u      /* a foreign glyph stops it, or its styles mix */
#define QUORVEL_OCR_TOO_LONG 4u          /* seven or more digits */
#define QUORVEL_OCR_NO_DIGITS 5u         /* no digit follows the '#' */
#define QUORVEL_OCR_AT_EDGE 6u           /* it touches or may run past the region's edge */
#define QUORVEL_OCR_CAPTURES_DISAGREE 7u /* the captures do not show the same number */

/* The Answer record: 48 bytes, little-endian, 4-byte alignment, written by quorvel_ocr_read. */
typedef struct QuorvelOcrAnswer {
  uint32_t status;     /* 0 no reading, 1 digits read, 2 failure */
  uint32_t error_code; /* with status 2: 1 to 7; otherwise 0 */
  int32_t box_x;       /* with status 1: the number's box in capture pixels; otherwise 0 */
  int32_t box_y;
  int32_t box_width;
  int32_t box_height;
  uint32_t digit_count; /* entries of digits in use, 0 to 6 */
  uint16_t digits[6];   /* '0' (0x0030) to '9' (0x0039) in reading order; unused entries 0 */
  uint8_t reserved[8];  /* always 0 */
} QuorvelOcrAnswer;

#ifdef __cplusplus
static_assert(sizeof(QuorvelOcrAnswer) == 48, "the Answer is 48 bytes");
static_assert(alignof(QuorvelOcrAnswer) == 4, "the Answer has 4-byte alignment");
#define QUORVEL_OCR_ASSERT_OFFSET(field, offset)                                                   \
  static_assert(offsetof(QuorvelOcrAnswer, field) == (offset), #field " offset")
#else
_Static_assert(sizeof(QuorvelOcrAnswer) == 48, "the Answer is 48 bytes");
_Static_assert(_Alignof(QuorvelOcrAnswer) == 4, "the Answer has 4-byte alignment");
#define QUORVEL_OCR_ASSERT_OFFSET(field, offset)                                                   \
  _Static_assert(offsetof(QuorvelOcrAnswer, field) == (offset), #field " offset")
#endif
QUORVEL_OCR_ASSERT_OFFSET(status, 0);
QUORVEL_OCR_ASSERT_OFFSET(error_code, 4);
QUORVEL_OCR_ASSERT_OFFSET(box_x, 8);
QUORVEL_OCR_ASSERT_OFFSET(box_y, 12);
QUORVEL_OCR_ASSERT_OFFSET(box_width, 16);
QUORVEL_OCR_ASSERT_OFFSET(box_height, 20);
QUORVEL_OCR_ASSERT_OFFSET(digit_count, 24);
QUORVEL_OCR_ASSERT_OFFSET(digits, 28);
QUORVEL_OCR_ASSERT_OFFSET(reserved, 40);
#undef QUORVEL_OCR_ASSERT_OFFSET

/* Always 1, the interface version. */
QUORVEL_OCR_API int32_t QUORVEL_OCR_CALL quorvel_ocr_abi(void);

/* Always 48, the size of QuorvelOcrAnswer. */
QUORVEL_OCR_API int32_t QUORVEL_OCR_CALL quorvel_ocr_answer_size(void);

/* Reads the number nearest (point_x, point_y) inside the region of `count` (1 to 8) captures of
 * width x height BGRA pixels, rows `stride` bytes apart; each capture must have at least
 * (height - 1) * stride + width * 4 readable bytes. reference_height selects the stroke width
 * the reader tolerates (0: the capture height).
 * Returns 0 when the reading ran (read answer->status), -1 when an argument was rejected, -2
 * when an internal failure ended the reading; with -1 and -2 the answer is all zero (untouched
 * when answer is null). */
QUORVEL_OCR_API int32_t QUORVEL_OCR_CALL quorvel_ocr_read(
    const uint8_t* const* captures, int32_t count, int32_t width, int32_t height, int32_t stride,
    int32_t reference_height, int32_t region_x, int32_t region_y, int32_t region_width,
    int32_t region_height, int32_t point_x, int32_t point_y, QuorvelOcrAnswer* answer);

#ifdef __cplusplus
}
#endif

#endif /* QUORVEL_OCR_H */
