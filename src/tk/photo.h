// A Tk photo image owned by one C++ object; deleted with it.
#pragma once

#include "tk/interp.h"

#include <cstdint>
#include <string>

namespace tk {

class Photo {
  public:
    // Creates an empty photo image with a fresh name.
    explicit Photo(Interp& in);
    // Creates a photo image holding `width` x `height` pixels of 3-byte B,G,R data whose rows
    // are `stride` bytes apart (OpenCV's layout). The data is copied.
    Photo(Interp& in, const std::uint8_t* bgr, int width, int height, std::size_t stride);
    Photo(Photo&& other) noexcept;
    Photo& operator=(Photo&& other) noexcept;
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;
    ~Photo();

    // Replaces the pixels (same layout as the constructor).
    void put(const std::uint8_t* bgr, int width, int height, std::size_t stride);
    const std::string& name() const { return name_; }

  private:
    void release() noexcept;
    Interp* in_ = nullptr;
    std::string name_;
};

} // namespace tk
