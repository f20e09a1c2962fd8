// SPDX-License-Identifier: GPL-2.0-or-later
// The pack image file: writing (the unmake tools) and reading (the make
// tool) over the frame's DOS file layer.
#include "tools/image/image_file.h"

#include <algorithm>
#include <cstring>

#include "pack/pack.h"
#include "platform/dos_file.h"

namespace mc {

// ---------------------------------------------------------------- writing

ImageWriter::~ImageWriter() { close(); }

// Staged bytes are dropped here, not written; only finish() completes a file.
void ImageWriter::close() {
  if (file_ != nullptr) f_.ut_fcls(file_);
  staged_ = 0;
}

int ImageWriter::fail() {
  close();
  return R_FWFIL;
}

// Closing first and clearing the count lets one writer produce several files in turn.
int ImageWriter::create(const char* name) {
  close();
  count_ = 0;
  file_ = f_.ut_fopn(name, MCI_MODE_WRITE);
  return file_ != nullptr ? R_GOOD : R_FOPEN;
}

int ImageWriter::write_lead() {
  if (file_ == nullptr) return R_FWFIL;
  const std::uint8_t lead[MCI_LEAD] = {MCI_MAGIC[0], MCI_MAGIC[1], MCI_MAGIC[2], ' ', ' ', ' '};
  // The lead goes straight to the file, past stage_ and count_, so it has to be written before any
  // pack bytes.
  if (f_.ut_fwrt(file_, lead, static_cast<int>(MCI_LEAD)) != 0) return fail();
  return R_GOOD;
}

int ImageWriter::flush() {
  if (staged_ == 0) return R_GOOD;
  const int rc = f_.ut_fwrt(file_, stage_.data(), static_cast<int>(staged_));
  // The stage is emptied whether or not the write succeeded, so the same bytes are not written
  // twice.
  staged_ = 0;
  return rc == 0 ? R_GOOD : fail();
}

int ImageWriter::write(const std::uint8_t* bytes, std::uint32_t n) {
  if (file_ == nullptr) return R_FWFIL;
  // count_ never passes MCI_MAX_LENGTH, so this subtraction cannot wrap, whereas count_ + n could.
  // An oversized piece is refused before any of it is staged.
  if (n > MCI_MAX_LENGTH - count_) return fail();
  while (n > 0) {
    // With 1000 bytes staged and n = 100, the first pass takes 24 and flushes the full chunk; the
    // second leaves 76 staged.
    const std::uint32_t take = std::min(n, MCI_CHUNK - staged_);
    std::memcpy(stage_.data() + staged_, bytes, take);
    staged_ += take;
    bytes += take;
    n -= take;
    count_ += take;
    if (staged_ == MCI_CHUNK) {
      if (int rc = flush(); rc != R_GOOD) return rc;
    }
  }
  return R_GOOD;
}

int ImageWriter::finish() {
  if (file_ == nullptr) return R_FWFIL;
  // The staged bytes must go out before the file is positioned back to the length field, or they
  // would land there instead of at the end.
  if (int rc = flush(); rc != R_GOOD) return rc;
  std::uint8_t length[3];
  put_mci_length(length, count_);
  if (f_.ut_fpos(file_, static_cast<std::int32_t>(MCI_LENGTH_AT), 1) < 0) return fail();
  if (f_.ut_fwrt(file_, length, 3) != 0) return fail();
  // A close that fails may have lost what the file layer still held.
  return f_.ut_fcls(file_) == 0 ? R_GOOD : R_FWFIL;
}

// ---------------------------------------------------------------- reading

ImageReader::~ImageReader() { close(); }

void ImageReader::close() {
  if (file_ != nullptr) f_.ut_fcls(file_);
  held_ = false;
  // Swapping with an empty vector gives the memory back, which clear() need not do; a held image
  // can take up to 16 MB.
  std::vector<std::uint8_t>().swap(held_bytes_);
}

int ImageReader::open(const char* name) {
  close();
  length_ = 0;
  remaining_ = 0;
  file_ = f_.ut_fopn(name, MCI_MODE_READ);
  if (file_ == nullptr) return R_FOPEN;
  if (!file_->seekable()) {
    // Read to its end once (never more than an image can hold): each pack
    // is written from the bytes kept.
    held_ = true;
    held_at_ = 0;
    const std::size_t most = std::size_t{MCI_LEAD} + MCI_MAX_LENGTH;
    std::uint8_t piece[MCI_CHUNK];
    while (held_bytes_.size() < most) {
      const int got = f_.ut_fred(file_, piece, static_cast<int>(sizeof piece));
      // A failed read ends the loop just as the end of the file does; missing bytes show up later,
      // when read_exact finds too few.
      if (got <= 0) break;
      held_bytes_.insert(held_bytes_.end(), piece, piece + got);
    }
  }
  return R_GOOD;
}

bool ImageReader::position(std::uint32_t offset) {
  if (held_) {
    // Any offset is accepted here; read_exact checks it against the bytes held.
    held_at_ = offset;
    return true;
  }
  return f_.ut_fpos(file_, static_cast<std::int32_t>(offset), 1) >= 0;
}

bool ImageReader::read_exact(std::uint8_t* buf, std::uint32_t n) {
  if (held_) {
    // The first test keeps the unsigned subtraction from wrapping. With 20 bytes held and held_at_
    // at 16, a request for 10 fails because only 4 are left.
    if (held_at_ > held_bytes_.size() || held_bytes_.size() - held_at_ < n) return false;
    std::memcpy(buf, held_bytes_.data() + held_at_, n);
    held_at_ += n;
    return true;
  }
  while (n > 0) {
    // A read may return fewer bytes than asked for, so it is repeated until n is used up.
    const int got = f_.ut_fred(file_, buf, static_cast<int>(n));
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<std::uint32_t>(got);
  }
  return true;
}

bool ImageReader::read_at(std::uint32_t offset, std::uint8_t* buf, std::uint32_t n) {
  if (file_ == nullptr) return false;
  if (!position(offset)) return false;
  return read_exact(buf, n);
}

int ImageReader::read_lead() {
  std::uint8_t magic[3];
  if (!read_at(0, magic, 3)) return R_FRFIL;
  if (!std::equal(MCI_MAGIC.begin(), MCI_MAGIC.end(), magic)) return R_FHEAD;
  std::uint8_t len[3];
  if (!read_at(MCI_LENGTH_AT, len, 3)) return R_FRFIL;
  length_ = mci_length(len);
  if (length_ == 0) return R_FRFIL;
  // A length of 8192 leaves 8182 bytes behind the header. A length from 1 to 9 still passes here
  // with nothing remaining, and read_header refuses it.
  remaining_ = length_ >= MCI_HEADER ? length_ - MCI_HEADER : 0;
  return R_GOOD;
}

int ImageReader::read_header(std::uint8_t* hed) {
  // A length that cannot hold the header would make the header read take
  // bytes behind the image.
  if (length_ < MCI_HEADER) return R_FRFIL;
  if (!read_at(MCI_LEAD, hed, MCI_HEADER)) return R_FRFIL;
  return R_GOOD;
}

// On success the position is just behind the header, so read_data can follow directly. On failure
// after the open, the file stays open until close(), the next open or the destructor.
int ImageReader::load(const char* name, std::uint8_t* hed) {
  if (int rc = open(name); rc != R_GOOD) return rc;
  if (int rc = read_lead(); rc != R_GOOD) return rc;
  return read_header(hed);
}

int ImageReader::seek_data() {
  // length_ is 0 until read_lead has succeeded, so this also enforces that order and keeps the
  // subtraction below from wrapping. Calling this again restarts the data for another pass.
  if (file_ == nullptr || length_ < MCI_HEADER) return R_FRFIL;
  if (!position(MCI_DATA_AT)) return R_FRFIL;
  remaining_ = length_ - MCI_HEADER;
  return R_GOOD;
}

int ImageReader::read_data(std::uint8_t* buf, std::uint32_t n) {
  if (file_ == nullptr || n > MCI_CHUNK || n > remaining_) return R_FRFIL;
  if (!read_exact(buf, n)) return R_FRFIL;
  remaining_ -= n;
  return R_GOOD;
}

}  // namespace mc
