#include "shared/working_arrays.hpp"

#include <algorithm>
#include <cstdlib>

#include "shared/catalogue.hpp"
#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

FloatArray FloatArray::Create(std::string_view name, std::initializer_list<int64_t> extents) {
    const int64_t count = CheckedProduct(name, extents);
    // The byte count must fit as well: the allocator works in bytes.
    CheckedProduct(name, {count, static_cast<int64_t>(sizeof(float))});
    FloatArray array;
    // malloc rather than new: a refused allocation is a plain null here, under
    // every allocator, sanitizers' included. An empty array still exists.
    array.data_.reset(static_cast<float*>(
        std::malloc(static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(float))));
    if (!array.data_) {
        throw FatalError("allocation of", std::string(name),
                         "cannot allocate " + std::to_string(count) + " 4-byte reals");
    }
    array.size_ = count;
    return array;
}

void FloatArray::Free::operator()(float* p) const {
    std::free(p);
}

void FloatArray::Fill(float value) {
    std::fill_n(data_.get(), size_, value);
}

void FloatArray::Release() {
    data_.reset();
    size_ = 0;
}

namespace {
std::span<float> Slice(FloatArray& array, int64_t index, int64_t length) {
    return {array.Data() + index * length, static_cast<std::size_t>(length)};
}
}  // namespace

std::span<float> WorkingArrays::SurfaceStep(int slot, int variable) {
    return Slice(SurfaceStepBuffer, (variable - 1) * int64_t{SurfaceSlotsPerWindow} + (slot - 1),
                 Shape.Points);
}

std::span<float> WorkingArrays::LevelStep(int slot, int variable) {
    return Slice(LevelStepBuffer, (variable - 1) * int64_t{LevelTimesPerDay} + (slot - 1),
                 Shape.Points * Shape.Levels);
}

std::span<float> WorkingArrays::SurfaceDay(int day, int variable) {
    return Slice(SurfaceDayStack, (variable - 1) * DaysInStack + (day - 1), Shape.Points);
}

std::span<float> WorkingArrays::LevelDay(int day, int variable) {
    return Slice(LevelDayStack, (variable - 1) * DaysInStack + (day - 1),
                 Shape.Points * Shape.Levels);
}

void CreateRunBuffers(WorkingArrays& arrays, const ArrayShape& shape) {
    arrays.Shape = shape;
    arrays.LevelRecordBuffer = FloatArray::Create("LevelRecordBuffer", {shape.Points, LevelTotal});
    arrays.SurfaceStepBuffer = FloatArray::Create(
        "SurfaceStepBuffer", {shape.Points, SurfaceSlotsPerWindow, shape.SurfaceVariables});
    arrays.LevelStepBuffer = FloatArray::Create(
        "LevelStepBuffer", {shape.Points, shape.Levels, LevelTimesPerDay, shape.LevelVariables});
}

void CreateDayStacks(WorkingArrays& arrays, int64_t days) {
    arrays.DaysInStack = days;
    arrays.SurfaceDayStack = FloatArray::Create(
        "SurfaceDayStack", {arrays.Shape.Points, days, arrays.Shape.SurfaceVariables});
    arrays.LevelDayStack = FloatArray::Create(
        "LevelDayStack",
        {arrays.Shape.Points, arrays.Shape.Levels, days, arrays.Shape.LevelVariables});
}

void ReleaseDayStacks(WorkingArrays& arrays) {
    arrays.SurfaceDayStack.Release();
    arrays.LevelDayStack.Release();
    arrays.DaysInStack = 0;
}

}  // namespace crop
