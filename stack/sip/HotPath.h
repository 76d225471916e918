// The code every received message runs through beside libosip2's parser,
// kept together in one section: libosip2 nearly fills the instruction
// cache, and functions of ours spread over the program would each take
// lines of their own (partly filled at both ends).
#pragma once

#define ITULVEX_SIP_HOT __attribute__((section(".text.hot.itulvex_sip")))

// Where in a page a file's hot code starts. The instruction cache picks a
// line's set (64 sets of 8 lines) from the address bits within a page, and
// libosip2's parse with malloc and the string functions it calls fills some
// sets to the brim (their code's place in its pages is fixed by the
// libraries' builds): a line of ours that falls in one of those pushes out
// one of theirs on every message. So each file's hot code starts at a fixed
// place in a page of its own, chosen so that its lines fall mostly where
// those leave room, whatever the link order. The places suit Debian's
// libosipparser2 and libc builds of the day: after either changes, or the hot
// code grows much, they are picked again by counting instruction-cache misses
// (`bench_sip_overhead --only ours|osip MESSAGE` under valgrind's cachegrind
// with a 32 KB, 8-way first-level cache) at a few places each.
// ITULVEX_SIP_HOT_PAGE() starts it at a page's start,
// ITULVEX_SIP_HOT_PAGE_AT(bytes) that many bytes in.
#if defined(__x86_64__) && defined(__ELF__)
#define ITULVEX_SIP_HOT_PAGE() asm(".pushsection .text.hot.itulvex_sip,\"ax\",@progbits\n.balign 4096\n.popsection")
#define ITULVEX_SIP_HOT_PAGE_AT(bytes) \
  asm(".pushsection .text.hot.itulvex_sip,\"ax\",@progbits\n.balign 4096\n.skip " #bytes ", 0xcc\n.popsection")
#else
#define ITULVEX_SIP_HOT_PAGE()
#define ITULVEX_SIP_HOT_PAGE_AT(bytes)
#endif
