#include "shell/Top.h"
#include "screena/Card.h"
