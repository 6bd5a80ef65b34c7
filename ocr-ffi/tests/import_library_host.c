/* A host linked through an import library, without a C runtime: built by test-windows with
 * lld-link (MSVC's way of linking) against quorvel_ocr_ffi.lib and with MinGW's ld against
 * quorvel_ocr_ffi.dll.a, then run beside the DLL. It exits with 0 when the three functions answer
 * as the header says, otherwise with a bit per function that did not. */
#include "quorvel_ocr.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static uint8_t pixels[16 * 8 * 4];

void start(void) {
  const uint8_t* captures[] = {pixels};
  QuorvelOcrAnswer answer;
  unsigned int code = 0;
  if (quorvel_ocr_abi() != QUORVEL_OCR_ABI)
    code |= 1;
  if (quorvel_ocr_answer_size() != (int32_t)sizeof(QuorvelOcrAnswer))
    code |= 2;
  /* A uniform capture: the reading runs and finds nothing. */
  if (quorvel_ocr_read(captures, 1, 16, 8, 16 * 4, 0, 0, 0, 16, 8, 2, 2, &answer) != 0 ||
      answer.status != QUORVEL_OCR_NO_READING)
    code |= 4;
  ExitProcess(code);
}
