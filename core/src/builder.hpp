// The kit build: from a recognised game and a kit to the installed runtime.
#pragma once

#include "kit.hpp"
