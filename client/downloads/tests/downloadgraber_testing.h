#pragma once

#include "graberstandins.h"

namespace grabertesting {

using testsupport::GraberResource;
using testsupport::RecordingHandler;
using testsupport::waitFor;

}  // namespace grabertesting
