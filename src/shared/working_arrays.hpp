// The working arrays of a run: full-grid blocks of 4-byte reals, X fastest,
// sized in checked 64-bit arithmetic, and the slices the stages work on.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace crop {

class FloatArray {
  public:
    FloatArray() = default;
    // The product of `extents` elements, given no value. A size that overflows
    // or cannot be allocated throws FatalError naming the array.
    static FloatArray Create(std::string_view name, std::initializer_list<int64_t> extents);

    float* Data() { return data_.get(); }
    const float* Data() const { return data_.get(); }
    int64_t Size() const { return size_; }
    bool Exists() const { return data_ != nullptr; }
    void Fill(float value);
    void Release();

  private:
    struct Free {
        void operator()(float* p) const;
    };
    std::unique_ptr<float[], Free> data_;
    int64_t size_ = 0;
};

// Grid size and selection extents that lay out every working array.
struct ArrayShape {
    int64_t Points = 0;  // PointsX * PointsY
    int64_t SurfaceVariables = 0;
    int64_t LevelVariables = 0;
    int64_t Levels = 0;  // LevelCount
};

struct WorkingArrays {
    ArrayShape Shape;
    int64_t DaysInStack = 0;  // LastDayOfMonth of the month whose stacks exist

    FloatArray LevelRecordBuffer;  // X, Y, 10 levels
    FloatArray SurfaceStepBuffer;  // X, Y, 8 slots, surface variable
    FloatArray LevelStepBuffer;    // X, Y, level, 4 slots, level variable
    FloatArray MaskGrid;           // X, Y; only with a mask argument
    FloatArray SurfaceDayStack;    // X, Y, day, surface variable
    FloatArray LevelDayStack;      // X, Y, level, day, level variable

    // Slices of one grid (or of `Levels` consecutive grids); every index from 1.
    std::span<float> SurfaceStep(int slot, int variable);
    std::span<float> LevelStep(int slot, int variable);  // all selected levels
    std::span<float> SurfaceDay(int day, int variable);
    std::span<float> LevelDay(int day, int variable);  // all selected levels
};

// Creates the buffers that live for the run (record and step buffers).
void CreateRunBuffers(WorkingArrays& arrays, const ArrayShape& shape);
// Creates the two day stacks of a month of `days` days.
void CreateDayStacks(WorkingArrays& arrays, int64_t days);
void ReleaseDayStacks(WorkingArrays& arrays);

}  // namespace crop
