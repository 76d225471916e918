#include "screena/Card.h"
#include "screenb/Pane.h"
#include "shell/Top.h"
