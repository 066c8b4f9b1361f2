// The kit build: from a recognised game and a kit to the installed runtime.
#pragma once

#include "build/build_driver.hpp"
#include "build/build_state.hpp"
#include "build/kit.hpp"
#include "build/runtime_swap.hpp"
