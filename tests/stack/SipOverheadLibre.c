/* libre's decode, built apart from the C++ code (see SipOverheadLibre.h). */
#include "tests/stack/SipOverheadLibre.h"

#include <stdint.h>
#include <re.h>

/* Wraps libre's decoding in plain C calls: init comes before the first decode and close after the
   last. */
void libreBenchInit(void) { libre_init(); }

void libreBenchClose(void) { libre_close(); }

int libreDecode(const char* text, size_t size) {
  struct mbuf* buffer = mbuf_alloc(size);
  if (!buffer) return 0;
  mbuf_write_mem(buffer, (const uint8_t*)text, size);
  /* Decoding reads from the buffer's position, which the write has left at the end. */
  mbuf_set_pos(buffer, 0);
  struct sip_msg* message = NULL;
  int ok = sip_msg_decode(&message, buffer) == 0;
  mem_deref(message);
  mem_deref(buffer);
  return ok;
}
