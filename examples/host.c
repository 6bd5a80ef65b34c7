/* A minimal host: loads a PNG capture, asks the library for the number nearest a point and
 * prints the answer.  Usage: host CAPTURE.png X Y */
#include "quorvel_ocr.h"

#include <png.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s CAPTURE.png X Y\n", argv[0]);
    return 2;
  }
  /* libpng's simplified API needs a zeroed struct with its version set before the first call. */
  png_image image = {0};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, argv[1])) {
    fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  /* Must be set between begin_read and finish_read: PNG_IMAGE_SIZE and the decoding both depend on
     it. */
  image.format = PNG_FORMAT_BGRA; /* the library's pixel layout */
  uint8_t* pixels = malloc(PNG_IMAGE_SIZE(image));
  /* A row stride of 0 makes libpng pack the rows tightly, which is why width * 4 is the stride
     given to quorvel_ocr_read. */
  if (pixels == NULL || !png_image_finish_read(&image, NULL, pixels, 0, NULL)) {
    fprintf(stderr, "%s: %s\n", argv[1], pixels ? image.message : "out of memory");
    free(pixels);
    return 1;
  }

  /* Checked before the reading, because the library writes a whole record of its own size into the
     caller's answer. */
  if (quorvel_ocr_abi() != QUORVEL_OCR_ABI ||
      quorvel_ocr_answer_size() != sizeof(QuorvelOcrAnswer)) {
    fprintf(stderr, "library interface differs from this header\n");
    free(pixels);
    return 1;
  }
  const int32_t width = (int32_t)image.width, height = (int32_t)image.height;
  const uint8_t* captures[1] = {pixels};
  QuorvelOcrAnswer answer;
  /* The region is the whole capture, and reference height 0 stands for the capture height. */
  const int32_t rc = quorvel_ocr_read(captures, 1, width, height, width * 4, 0, 0, 0, width, height,
                                      atoi(argv[2]), atoi(argv[3]), &answer);
  free(pixels);

  printf("return code %d\n", rc);
  printf("status %u, error_code %u\n", answer.status, answer.error_code);
  printf("box %d,%d %dx%d\n", answer.box_x, answer.box_y, answer.box_width, answer.box_height);
  printf("digits (%u): ", answer.digit_count);
  /* A nonzero return code leaves a zeroed answer, so this loop then prints nothing. */
  for (uint32_t i = 0; i < answer.digit_count; ++i)
    putchar((char)answer.digits[i]);
  putchar('\n');
  /* The exit code tells only whether the reading ran; a status of no reading or failure still
     exits with 0. */
  return rc == 0 ? 0 : 1;
}
