// The working arrays of a run: blocks of values sized in checked 64-bit
// arithmetic, whose failed allocation is a fatal stop naming the array.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace crop {

// Throws the FatalError of an allocation of `count` elements of `elementBytes`
// bytes each (reals, or flags when 1) for the array or buffer `name`.
[[noreturn]] void ThrowAllocationFailure(std::string_view name, int64_t count,
                                         std::size_t elementBytes);

template <typename T>
class WorkingArray {
  public:
    WorkingArray() = default;
    // The product of `extents` elements, given no value. A size that overflows
    // or cannot be allocated throws FatalError naming the array.
    static WorkingArray Create(std::string_view name, std::initializer_list<int64_t> extents);

    T* Data() { return data_.get(); }
    const T* Data() const { return data_.get(); }
    int64_t Size() const { return size_; }
    bool Exists() const { return data_ != nullptr; }
    void Release();
    // `length` elements from element `first`.
    std::span<T> Slice(int64_t first, int64_t length) {
        return {data_.get() + first, static_cast<std::size_t>(length)};
    }
    std::span<const T> Slice(int64_t first, int64_t length) const {
        return {data_.get() + first, static_cast<std::size_t>(length)};
    }

  private:
    struct Free {
        void operator()(T* p) const;
    };
    std::unique_ptr<T[], Free> data_;
    int64_t size_ = 0;
};

using FloatArray = WorkingArray<float>;
using FlagArray = WorkingArray<uint8_t>;

// Grid size and selection extents that lay out every working array.
struct ArrayShape {
    int64_t Points = 0;  // PointsX * PointsY
    int64_t SurfaceVariables = 0;
    int64_t LevelVariables = 0;
    int64_t Levels = 0;  // LevelCount
};

}  // namespace crop
