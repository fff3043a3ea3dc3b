// Field access through the register-definition table: composing a field from the
// mirror, and writing it by read-modify-write over the link or into a virtual mirror.
#include "server/link/regdefs.h"

#include <mutex>

#include "server/link/usb_com.h"
#include "server/link/vexa.h"

namespace {

uint32_t part_mask(const regpart_t& p) {
    return (1u << p.width) - 1;
}

// Register byte `old` with the part's bits replaced by its bits of `value`.
uint8_t merged(uint8_t old, const regpart_t& p, int value) {
    const uint32_t bits = (static_cast<uint32_t>(value) >> p.shift) & part_mask(p);
    const uint32_t keep = old & ~(part_mask(p) << p.bit);
    return static_cast<uint8_t>(keep | (bits << p.bit));
}

}  // namespace

int Vexa_getRegisterValue(vexa_t& v, int slot) {
    const regdef_t& def = v.regdefs[static_cast<size_t>(slot)];
    std::lock_guard lock(v.regLock);
    uint32_t value = 0;
    for (const regpart_t& p : def.parts) {
        if (p.width == 0) continue;
        value += ((uint32_t{v.regs[p.reg]} >> p.bit) & part_mask(p)) << p.shift;
    }
    return static_cast<int>(value);
}

int Vexa_setRegisterValue(vexa_t& v, int slot, int value) {
    const regdef_t& def = v.regdefs[static_cast<size_t>(slot)];
    // Held across the link transfers: regLock comes before linkLock.
    std::lock_guard lock(v.regLock);
    for (const regpart_t& p : def.parts) {
        if (p.width == 0) continue;
        if (v.virt) {
            v.regs[p.reg] = merged(v.regs[p.reg], p, value);
            continue;
        }
        const uint8_t old = Vexa_ReadReg(v, p.reg);
        // A failed read gives 0 and stops the unit; writing that back would clear the
        // register's other fields.
        if (v.stop.load() != 0) break;
        Vexa_WriteReg(v, p.reg, merged(old, p, value));
    }
    return 0;
}
