#pragma once

#include <functional>
#include <vector>


namespace home_families {

// The families of the session made in this directory, in the order they
// are plugged: later ones may read the slots earlier ones filled.
inline std::vector<std::function<void(HomePageState&)>> session() {
  return {};
}

}  // namespace home_families
