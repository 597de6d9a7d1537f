// The table that binds the classes to the server: the classes it makes
// creatable, in the order their class objects are built.
#pragma once
#include <span>

#include "server/ClassObject.h"

namespace korvane {

std::span<const ClassDescription> serverClasses();

}  // namespace korvane
