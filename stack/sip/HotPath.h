// The code every received message runs through beside libosip2's parser,
// kept together in one section: libosip2 nearly fills the instruction
// cache, and functions of ours spread over the program would each take
// lines of their own (partly filled at both ends).
#pragma once

#define ITULVEX_SIP_HOT __attribute__((section(".text.hot.itulvex_sip")))
