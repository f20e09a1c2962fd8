# SPDX-License-Identifier: GPL-2.0-or-later
'''
The parallel link of the MEMCART pack copier, seen from the copier's side.

The PC drives the copier through the lines of its parallel port: the data
lines d[7:0], the strobe pin (the address clock of the packs), the
auto-feed, initialise and select-in pins, and control register bits 4 and 5
(bit4, dir; dir high = the PC's data lines released). This decoder takes
those lines as the suite's port trace (MCTRACE) names them and shows the
cycles the copier sees:

 - control latch loads (device, read slot, programming line, master
   reset), and the power, LED and select latches written through devices
   1, 2 and 3;
 - device writes with the length of their strobe (the auto-feed low time),
   and the programming pulses among them: pack data written under power
   state 3 with the programming line enabled, which an EPROM pack programs
   for as long as the strobe lasts (a RAM pack among the targets takes the
   same write as a plain one; the lines do not tell the packs apart);
 - device reads and status reads, with the byte the copier put on the
   data lines;
 - clock steps (each change of the strobe pin), page pulses (the
   programming line going from idle to enabled) and segment loads (a pack
   data write while master reset is held).

Each kind of annotation has its own row, which can be shown or hidden.
'''

from .pd import Decoder
