#!/usr/bin/env python3
"""The register frame sent the way a lab engineer would script it with pyserial, for the benchmark
to time beside kestrano-send.

    send_frame.py PORT                         one frame, no reply awaited
    send_frame.py PORT FROM TO DELAY_MS        one frame per PLL word FROM..TO, each reply read
                                               DELAY_MS after its first byte
"""
import sys
import time

import serial

REGISTERS = [0xC2, 0x80, 0x08, 0xC8, 0x40, 0x6F, 0x40, 0x4B, 0xA2, 0x80]


def frame(pll=None):
    registers = list(REGISTERS)
    if pll is not None:
        registers[2], registers[3] = pll >> 8, pll & 0xFF
    return bytes([len(registers)] + registers)


def main():
    port = serial.Serial(sys.argv[1], 9600, bytesize=8, parity="N", stopbits=1, timeout=1)
    if len(sys.argv) == 2:
        port.write(frame())
        port.flush()
    else:
        first, last, delay = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) / 1000
        for pll in range(first, last + 1):
            port.write(frame(pll))
            port.flush()
            reply = port.read(1)
            time.sleep(delay)
            reply += port.read(port.in_waiting)
            print(reply.decode("cp1251", "replace").rstrip("\r\n"), flush=True)
    port.close()


if __name__ == "__main__":
    main()
