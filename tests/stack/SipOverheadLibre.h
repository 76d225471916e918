/* libre's SIP decoder for bench_sip_overhead, built as C in a file of its
 * own: libre's headers are not meant for a C++ translation unit. */
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void libreBenchInit(void);
void libreBenchClose(void);
/* Decodes `size` bytes into a libre SIP message and frees it: nonzero when
 * decoded, 0 when libre refuses them. */
int libreDecode(const char* text, size_t size);

#ifdef __cplusplus
}
#endif
