#include "shared/working_arrays.hpp"

#include <sys/mman.h>

#include <cstdlib>

#include "shared/file_io.hpp"
#include "shared/messages.hpp"

namespace crop {

namespace {
constexpr std::size_t HugePageBytes = std::size_t{2} << 20;
}  // namespace

void ThrowAllocationFailure(std::string_view name, int64_t count, std::size_t elementBytes) {
    throw FatalError(text::AllocationOperation, name, text::AllocationReason(count, elementBytes));
}

template <typename T>
WorkingArray<T> WorkingArray<T>::Create(std::string_view name,
                                        std::initializer_list<int64_t> extents) {
    const int64_t count = CheckedProduct(name, extents);
    // The byte count must fit as well: the allocator works in bytes.
    CheckedProduct(name, {count, static_cast<int64_t>(sizeof(T))});
    WorkingArray array;
    // malloc rather than new: a refused allocation is a plain null here, under
    // every allocator, sanitizers' included. An empty array still exists.
    const auto bytes = static_cast<std::size_t>(count > 0 ? count : 1) * sizeof(T);
    if (bytes >= HugePageBytes) {
        // A large array in huge pages: touched for the first time, it costs a
        // page fault per 2 MiB instead of one per 4 KiB.
        const std::size_t rounded = (bytes + HugePageBytes - 1) / HugePageBytes * HugePageBytes;
        array.data_.reset(static_cast<T*>(std::aligned_alloc(HugePageBytes, rounded)));
        if (array.data_) {
            ::madvise(array.data_.get(), rounded, MADV_HUGEPAGE);  // advice only
        }
    } else {
        array.data_.reset(static_cast<T*>(std::malloc(bytes)));
    }
    if (!array.data_) {
        ThrowAllocationFailure(name, count, sizeof(T));
    }
    array.size_ = count;
    return array;
}

template <typename T>
void WorkingArray<T>::Free::operator()(T* p) const {
    std::free(p);
}

template <typename T>
void WorkingArray<T>::Release() {
    data_.reset();
    size_ = 0;
}

template class WorkingArray<float>;
template class WorkingArray<uint8_t>;

}  // namespace crop
