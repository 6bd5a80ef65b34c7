/* stb's PNG/BMP/JPEG decoder and PNG writer compiled into the tool, for builds without Debian's
 * libstb (the Windows cross build); the same headers, so the same pixels. */
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>
