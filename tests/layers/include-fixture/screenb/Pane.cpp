#include "screenb/Pane.h"
