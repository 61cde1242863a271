// Storage for the log's per-row arrays and names, grown in fixed blocks: a million rows never
// cost a reallocation that holds the old and the new array at once, nor the slack of doubling.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace tandemir::engine {

// A vector of T in blocks of 2^kBlockBits elements; elements never move.
template <typename T, unsigned kBlockBits>
class ChunkedVector {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;

  T& operator[](std::size_t i) { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  const T& operator[](std::size_t i) const { return blocks_[i >> kBlockBits][i & (kBlock - 1)]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

  void push_back(const T& value) {
    if (size_ == blocks_.size() * kBlock) blocks_.push_back(std::make_unique<T[]>(kBlock));
    (*this)[size_++] = value;
  }

  // Shrinking frees the blocks no longer used; growing fills with `fill`.
  void resize(std::size_t size, const T& fill = T()) {
    while (size_ < size) push_back(fill);
    size_ = size;
    blocks_.resize((size + kBlock - 1) / kBlock);
  }

  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    size_ = 0;
  }

  // Frees block b (all of whose elements the caller no longer reads); the size stays.
  void ReleaseBlock(std::size_t b) { blocks_[b].reset(); }

 private:
  std::vector<std::unique_ptr<T[]>> blocks_;
  std::size_t size_ = 0;
};

// Texts kept one after another in blocks, none split across two; an offset packs the block in
// its upper 32 bits and the position in the lower.
class ChunkedText {
 public:
  static constexpr std::size_t kBlock = std::size_t{1} << 18;

  std::uint64_t size_offset() const {
    return Offset(blocks_.size() - (blocks_.empty() ? 0 : 1), used_);
  }

  // Appends `text` and returns its offset.
  std::uint64_t Append(std::string_view text) {
    if (blocks_.empty() || used_ + text.size() > capacity_) {
      capacity_ = text.size() > kBlock ? text.size() : kBlock;
      blocks_.push_back(std::make_unique_for_overwrite<char[]>(capacity_));
      used_ = 0;
    }
    const std::uint64_t offset = Offset(blocks_.size() - 1, used_);
    text.copy(blocks_.back().get() + used_, text.size());
    used_ += text.size();
    return offset;
  }

  std::string_view View(std::uint64_t offset, std::size_t size) const {
    return {blocks_[offset >> 32].get() + (offset & 0xFFFFFFFFu), size};
  }

  // Drops everything from `offset` on (an offset Append returned, or size_offset()).
  void TruncateTo(std::uint64_t offset) {
    const std::size_t block = offset >> 32;
    if (block >= blocks_.size()) return;
    used_ = offset & 0xFFFFFFFFu;
    if (used_ == 0) {
      blocks_.resize(block);
      used_ = capacity_ = blocks_.empty() ? 0 : kBlock;  // the next append starts a block
    } else {
      blocks_.resize(block + 1);
      capacity_ = kBlock > used_ ? kBlock : used_;
    }
  }

  void clear() {
    blocks_.clear();
    blocks_.shrink_to_fit();
    used_ = capacity_ = 0;
  }

 private:
  static std::uint64_t Offset(std::size_t block, std::size_t position) {
    return (std::uint64_t{block} << 32) | position;
  }

  std::vector<std::unique_ptr<char[]>> blocks_;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace tandemir::engine
