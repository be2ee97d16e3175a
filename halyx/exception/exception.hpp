// The base of every exception that halyx throws wrapped (see wrapexcept.hpp): it carries optional
// attached information and where the exception was thrown.
#ifndef HALYX_EXCEPTION_EXCEPTION_HPP
#define HALYX_EXCEPTION_EXCEPTION_HPP

namespace halyx {

class exception;

namespace exception_detail {

// Information attached to an exception, shared by reference count between the copies that the
// run-time makes while the exception travels, and cloned when the exception itself is cloned.
class error_info_container {
 public:
  virtual void add_ref() const noexcept = 0;
  // Drops one reference; the container deletes itself with the last one.
  virtual void release() const noexcept = 0;
  // A copy that shares nothing with this one, holding one reference.
  virtual error_info_container* clone() const = 0;

 protected:
  ~error_info_container() = default;
};

// Owns one reference to a container.
class info_container_ptr {
 public:
  info_container_ptr() noexcept = default;
  info_container_ptr(const info_container_ptr& other) noexcept : p_(other.p_) {
    if (p_) p_->add_ref();
  }
  info_container_ptr& operator=(const info_container_ptr& other) noexcept {
    adopt(other.p_);
    if (p_) p_->add_ref();
    return *this;
  }
  ~info_container_ptr() {
    if (p_) p_->release();
  }
  // Takes over one reference that the caller already holds.
  void adopt(error_info_container* p) noexcept {
    if (p_) p_->release();
    p_ = p;
  }
  error_info_container* get() const noexcept { return p_; }

 private:
  error_info_container* p_ = nullptr;
};

// Attaching information; each takes over one reference to `container`.
void attach_info(exception& e, error_info_container* container) noexcept;
error_info_container* attached_info(const exception& e) noexcept;

// Records where the exception is thrown (HALYX_THROW_EXCEPTION does); the texts must outlive it.
void set_throw_location(exception& e, const char* function, const char* file, int line) noexcept;

// Clone support: virtual operations in the order clone, rethrow, destructor.
class clone_base {
 public:
  // A heap copy of the complete exception.
  virtual const clone_base* clone() const = 0;
  // Throws a copy of the complete exception.
  [[noreturn]] virtual void rethrow() const = 0;
  virtual ~clone_base() noexcept = default;
};

}  // namespace exception_detail

class exception {
 public:
  virtual ~exception() noexcept = 0;

  const char* throw_function() const noexcept { return throw_function_; }
  const char* throw_file() const noexcept { return throw_file_; }
  int throw_line() const noexcept { return throw_line_; }

 protected:
  exception() noexcept = default;
  exception(const exception&) noexcept = default;
  exception& operator=(const exception&) noexcept = default;

  // Makes this exception's own copy of what `source` carries: a clone of its information (so the
  // two share nothing) and its throw location.
  void copy_from(const exception& source) {
    data_.adopt(source.data_.get() ? source.data_.get()->clone() : nullptr);
    throw_function_ = source.throw_function_;
    throw_file_ = source.throw_file_;
    throw_line_ = source.throw_line_;
  }

 private:
  friend void exception_detail::attach_info(exception&, exception_detail::error_info_container*) noexcept;
  friend exception_detail::error_info_container* exception_detail::attached_info(const exception&) noexcept;
  friend void exception_detail::set_throw_location(exception&, const char*, const char*, int) noexcept;

  exception_detail::info_container_ptr data_;
  const char* throw_function_ = nullptr;
  const char* throw_file_ = nullptr;
  int throw_line_ = -1;
};

inline exception::~exception() noexcept = default;

#if defined(__i386__)
// Dispatch table, information, function, file and line: five words.
static_assert(sizeof(exception) == 20);
#endif

inline void exception_detail::attach_info(exception& e, error_info_container* container) noexcept {
  e.data_.adopt(container);
}

inline exception_detail::error_info_container* exception_detail::attached_info(const exception& e) noexcept {
  return e.data_.get();
}

inline void exception_detail::set_throw_location(exception& e, const char* function, const char* file,
                                                 int line) noexcept {
  e.throw_function_ = function;
  e.throw_file_ = file;
  e.throw_line_ = line;
}

}  // namespace halyx

#endif
