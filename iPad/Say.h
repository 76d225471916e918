// The main job's lines for the user on standard output.
//
// Threads: any thread; each line is written whole.
#pragma once

// A line for the user on standard output, "iTulvex: " first.
void say(const char* format, ...) __attribute__((format(printf, 1, 2)));
