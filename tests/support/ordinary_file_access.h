#pragma once

namespace stemdesk::test {

// While alive, file accesses of the calling thread are checked as those of
// an ordinary user ("nobody"), also when the tests run as root, whom folder
// permissions would not stop. On Linux the thread's file-system user and
// group change (setfsuid/setfsgid); for any other user nothing changes.
// Every path used meanwhile must be open to other users (a QTemporaryDir is
// not: give it mode 0755 first).
class OrdinaryFileAccess {
public:
    OrdinaryFileAccess();
    ~OrdinaryFileAccess();
    OrdinaryFileAccess(const OrdinaryFileAccess&) = delete;
    OrdinaryFileAccess& operator=(const OrdinaryFileAccess&) = delete;

    // False where root's access could not be given up: permissions then
    // don't apply, and a test that relies on them must skip.
    bool permissions_apply() const { return permissions_apply_; }

private:
    bool switched_ = false;
    int old_fsuid_ = 0;
    int old_fsgid_ = 0;
    bool permissions_apply_ = false;
};

}  // namespace stemdesk::test
