// The kit build: from a recognised game and a kit to the installed runtime.
#pragma once

#include "build_driver.hpp"
#include "build_state.hpp"
#include "kit.hpp"
#include "runtime_swap.hpp"
