// Small COM helpers for the host: an owning interface pointer, handler
// objects made from lambdas, and strings the runtime hands out.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

namespace hm::shell::webview2 {

// Owns one reference.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr o) noexcept {
    std::swap(p_, o.p_);
    return *this;
  }
  ~ComPtr() { reset(); }

  // Takes over a reference the caller already holds (an out-parameter's).
  static ComPtr Adopt(T* p) {
    ComPtr c;
    c.p_ = p;
    return c;
  }
  // Adds a reference to a borrowed pointer.
  static ComPtr Borrow(T* p) {
    if (p) p->AddRef();
    return Adopt(p);
  }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // QueryInterface for U; empty when the object does not offer it.
  template <class U>
  ComPtr<U> query(const IID& iid) const {
    ComPtr<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};

template <class I, class M>
class CallbackBase;

// A handler object for interface I (IUnknown plus one Invoke) that calls fn.
template <class I, class... A>
class CallbackBase<I, HRESULT (STDMETHODCALLTYPE I::*)(A...)> : public I {
 public:
  CallbackBase(const IID& iid, std::function<HRESULT(A...)> fn) : iid_(iid), fn_(std::move(fn)) {}
  virtual ~CallbackBase() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... args) override { return fn_(args...); }

 private:
  std::atomic<ULONG> refs_{1};
  IID iid_;
  std::function<HRESULT(A...)> fn_;
};

template <class I>
using Callback = CallbackBase<I, decltype(&I::Invoke)>;

// A new handler for I, owned by the returned pointer.
template <class I, class F>
ComPtr<I> MakeCallback(const IID& iid, F fn) {
  return ComPtr<I>::Adopt(new Callback<I>(iid, std::move(fn)));
}

// "0x80070002" for an HRESULT.
inline std::string HResultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(static_cast<uint32_t>(hr)));
  return buf;
}

// Takes a string the runtime allocated with CoTaskMemAlloc.
inline std::wstring TakeString(LPWSTR s) {
  std::wstring out = s ? s : L"";
  CoTaskMemFree(s);
  return out;
}

}  // namespace hm::shell::webview2
