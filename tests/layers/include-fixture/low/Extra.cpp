#include "low/Extra.h"
#include "low/Api.h"
