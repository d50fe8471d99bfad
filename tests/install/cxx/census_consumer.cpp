// A C++ program built against an installed libvelmor_census through find_package(velmor).
#include <cstdio>

#include <velmor/census.hpp>

int main() {
    const velmor::census_result c = velmor::census(0, 0, 0, 0, 5, {.threads = 0});
    const bool ok = c.component_count() == 2 && c.components()[1].size == 40;
    std::printf("C++ census consumer: %s\n", ok ? "ok" : "wrong census");
    return ok ? 0 : 1;
}
