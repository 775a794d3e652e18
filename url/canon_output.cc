/*
 * Writes canonical text straight into a caller's string, whose size serves as the capacity during
 * writing, so it holds filler past the written length until Complete() trims it.
 */
#include "url/canon_output.h"

namespace url {

StringCanonOutput::StringCanonOutput(std::string* str) : str_(str) {
  data_ = str_->empty() ? nullptr : str_->data();
  capacity_ = str_->size();
  length_ = str_->size();
}

void StringCanonOutput::Resize(size_t new_capacity) {
  str_->resize(new_capacity);
  data_ = str_->empty() ? nullptr : str_->data();
  capacity_ = new_capacity;
  if (length_ > new_capacity)
    length_ = new_capacity;
}

void StringCanonOutput::Complete() {
  str_->resize(length_);
  data_ = str_->empty() ? nullptr : str_->data();
  capacity_ = length_;
}

}  // namespace url
