#pragma once
#include "low/Api.h"
