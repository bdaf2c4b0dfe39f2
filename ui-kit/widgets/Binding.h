#pragma once

#include <functional>
#include <utility>

namespace prane {

// A value owned by the caller: the view reads it through get and writes the user's choice through set.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;

    // A binding over a variable that outlives it (tests, simple owners).
    static Binding over(T& value)
    {
        return { [&value] { return value; }, [&value](const T& next) { value = next; } };
    }
};

}
