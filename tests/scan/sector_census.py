#!/usr/bin/python3
"""Counts the sectors of a disk image by the kind the deep scan gives them,
written apart from the scan's code from the published layouts, as an oracle
for the scan's tests. Prints one JSON object: {"kinds": {KIND: COUNT},
"mftExtents": [[FIRST_SECTOR, SECTOR_COUNT], ...]} where the extents are
those of the $MFT and $MFTMirr data of every NTFS volume whose boot sector
was counted and whose MFT record 0 reads back.

    sector_census.py IMAGE
"""
import json
import struct
import sys


def u16(b, o):
    return struct.unpack_from("<H", b, o)[0]


def u32(b, o):
    return struct.unpack_from("<I", b, o)[0]


def u64(b, o):
    return struct.unpack_from("<Q", b, o)[0]


def has_disk_geometry(s):
    return u16(s, 24) == 63 or u16(s, 26) == 255


def boot_code(s):
    return s[0] == 0xEB or s[2] == 0x90


def ntfs_boot(s):
    if s[3:11] != b"NTFS    " or not boot_code(s) or s[21] != 0xF8 or not has_disk_geometry(s):
        return False
    code = s[64]
    cluster = u16(s, 11) * s[13]
    record = 1 << (256 - code) if code >= 0x80 else code * cluster
    return record in (1024, 4096)


def fat16_boot(s):
    return s[3:11] not in (b"NTFS    ", b"EXFAT   ") and s[54:59] == b"FAT16" and boot_code(s) and \
        s[21] == 0xF8 and has_disk_geometry(s)


def fat32_boot(s):
    return s[3:11] not in (b"NTFS    ", b"EXFAT   ") and s[82:87] == b"FAT32" and s[0] in (0xEB, 0xE9) and \
        s[21] in (0xF8, 0xF0)


def exfat_boot(s):
    return s[3:11] == b"EXFAT   " and boot_code(s)


def partition_table(s):
    for i in range(4):
        e = s[446 + 16 * i:462 + 16 * i]
        kind, start, count = e[4], u32(e, 8), u32(e, 12)
        if kind == 0 or count == 0 or e[0] not in (0, 0x80) or start == 0:
            continue
        if kind <= 0x1C and count >= 16384:
            return True
    return False


def file_record(s):
    return u16(s, 20) == 56 and u32(s, 28) == 1024 and u32(s, 24) <= 1024 and u32(s, 24) % 8 == 0 and \
        u32(s, 56) in (0x10, 0x20, 0x30, 0x50, 0x80, 0xFFFFFFFF)


def fat_label(s):
    return u32(s, 16) == 0 and u32(s, 28) == 0 and s[11] == 0x08 and not any(s[13:22]) and not any(s[26:32])


def exfat_label(e):
    count = e[1]
    if count > 15:
        return False
    if any(u16(e, 2 + 2 * i) == 0 for i in range(count)):
        return False
    return not any(e[2 + 2 * count:32])


def exfat_sets(s, first):
    """The exFAT directory-sector test: complete file sets from entry `first` on."""
    state, remaining, sets = "idle", 0, 0
    for i in range(first, 16):
        e = s[32 * i:32 * i + 32]
        t = e[0]
        if t == 0:
            break
        code = t & 0x7F
        if code == 0x03:
            if state != "idle" or not exfat_label(e):
                return False
        elif code == 0x05:
            if state != "idle":
                return False
            remaining = e[1]
            if remaining < 2:
                return False
            state = "stream"
        elif code == 0x40:
            if state == "names":
                return False
            if state == "stream":
                remaining -= 1
                state = "names"
        elif code in (0x41, 0x60, 0x61):
            if state == "stream":
                return False
            if state == "names":
                remaining -= 1
                if remaining == 0:
                    sets += 1
                    state = "idle"
        else:
            return False
    return sets > 0


def classify(s, sector):
    if s[510] == 0x55 and s[511] == 0xAA:
        if ntfs_boot(s):
            return 223
        if fat16_boot(s):
            return 226
        if fat32_boot(s):
            return 228
        if exfat_boot(s):
            return 233
        if partition_table(s):
            return 221 if sector == 0 else 222
        return None
    if s[:4] == b"FILE":
        return 224 if file_record(s) else None
    if s[:4] == b".   " and s[32:36] == b"..  ":
        return 231
    if s[:4] == b"INDX":
        return 225
    if fat_label(s):
        return 232
    if s[0] in (0x83, 0x03) and exfat_label(s[:32]) and s[32] == 0x81 and s[64] == 0x82 and exfat_sets(s, 3):
        return 234
    if s[0] in (0x85, 0xC0, 0xC1, 0x05, 0x40, 0x41, 0x83, 0x03) and exfat_sets(s, 0):
        return 235
    if sector == 1 and s[:8] == b"EFI PART":
        return 236
    return None


def fixed_record(image, offset):
    r = bytearray(image[offset:offset + 1024])
    if len(r) < 1024 or r[:4] != b"FILE":
        return None
    usa = u16(r, 4)
    for i in (1, 2):
        end = 512 * i - 2
        r[end:end + 2] = r[usa + 2 * i:usa + 2 * i + 2]
    return bytes(r)


def data_extents(record, volume, cluster_sectors):
    """The extents of the unnamed $DATA attribute's runs, as absolute sectors."""
    at = u16(record, 20)
    while at + 16 <= len(record):
        kind, length = u32(record, at), u32(record, at + 4)
        if kind == 0xFFFFFFFF or length == 0:
            break
        if kind == 0x80 and record[at + 8] == 1 and record[at + 9] == 0:
            pairs, extents, lcn = at + u16(record, at + 32), [], 0
            while record[pairs] != 0:
                sizes = record[pairs]
                ln, off = sizes & 0xF, sizes >> 4
                count = int.from_bytes(record[pairs + 1:pairs + 1 + ln], "little")
                delta = int.from_bytes(record[pairs + 1 + ln:pairs + 1 + ln + off], "little", signed=True)
                lcn += delta
                extents.append([volume + lcn * cluster_sectors, count * cluster_sectors])
                pairs += 1 + ln + off
            return extents
        at += length
    return []


def main():
    image = open(sys.argv[1], "rb").read()
    kinds, mft = {}, []
    for sector in range(len(image) // 512):
        s = image[sector * 512:sector * 512 + 512]
        kind = classify(s, sector)
        if kind is None:
            continue
        kinds[kind] = kinds.get(kind, 0) + 1
        if kind == 223:
            cluster_sectors = s[13]
            for number, cluster in ((0, u64(s, 48)), (1, u64(s, 48))):
                record = fixed_record(image, (sector + cluster * cluster_sectors) * 512 + 1024 * number)
                if record and u32(record, 44) == number:
                    mft += data_extents(record, sector, cluster_sectors)
    print(json.dumps({"kinds": {str(k): v for k, v in sorted(kinds.items())}, "mftExtents": mft}))


main()
