#pragma once

#include <QString>

#include <string>
#include <sys/mount.h>

// A small tmpfs over a scratch folder (root only), for failures that permissions cannot cause
// for root: a file system that refuses every write, or one that fills up.
class ScratchMount {
public:
    ScratchMount(const QString& at, const char* options, unsigned long flags = 0)
        : at_(at.toStdString()) {
        mounted_ = ::mount("veltrano-test", at_.c_str(), "tmpfs", flags, options) == 0;
    }
    ~ScratchMount() {
        if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    bool makeReadOnly() {
        return ::mount("veltrano-test", at_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::string at_;
    bool mounted_ = false;
};
