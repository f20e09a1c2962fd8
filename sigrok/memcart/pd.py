# SPDX-License-Identifier: GPL-2.0-or-later
'''
Cycles of the MEMCART copier's parallel link, decoded from the port lines.

Between cycles the PC leaves auto-feed and initialise high, select-in low,
control register bit 4 set and its data lines released (dir high); only
the strobe pin (the address clock) changes. A cycle is one of:

  write cycle   select-in high with the data lines driven, initialise low,
                auto-feed low (the copier takes the byte; the time it stays
                low is the pulse), auto-feed high, initialise high,
                select-in low. Bit 4 set: a control latch load; bit 4
                clear: a device write to the device in the control latch.
  read cycle    auto-feed and initialise low together with the data lines
                released, the copier answers on the data lines, both high
                again. Bit 4 set: a device read; bit 4 clear: a status read.

The control latch: bit 0 master reset, bit 1 programming line (1 = idle),
bits 2-4 read slot (slot 1-8, or the internal RAM's 32 KiB bank), bits 5-7
device: 1 power latch, 2 LED latch, 3 select latch (active low), 4 pack
data of slots 1-8, 5 pack data of the master slot, 6 internal RAM.
'''

import sigrokdecode as srd

# Channel indices in the pins tuple: the data lines d[7] to d[0], then the
# control lines, in the order the port trace declares them, so that a
# trace's channels map onto the decoder's by position as well as by name.
D7, STROBE, AUTOFD, INIT, SELIN, BIT4, DIR = 0, 8, 9, 10, 11, 12, 13

# Annotation classes.
(A_CONTROL, A_POWER, A_LEDS, A_SELECT, A_WRITE, A_PULSE, A_READ, A_STATUS,
 A_CLOCK, A_PAGE, A_SEGMENT, A_WARNING) = range(12)

DEVICES = {
    0: 'none',
    1: 'power latch',
    2: 'LED latch',
    3: 'select latch',
    4: 'pack data',
    5: 'master data',
    6: 'internal RAM',
    7: 'unused',
}

POWER_STATES = {
    0: 'off',
    1: 'normal',
    2: 'sizing',
    3: 'programming voltage',
}


def slot_list(mask):
    slots = [str(n) for n in range(1, 9) if mask & (1 << (n - 1))]
    return 'slots ' + ' '.join(slots) if slots else 'no slot'


class Decoder(srd.Decoder):
    api_version = 3
    id = 'memcart'
    name = 'MEMCART'
    longname = 'MEMCART pack copier, parallel link'
    desc = 'Control latch loads, device cycles, clock steps and segment loads of a MEMCART copier.'
    license = 'unknown'
    inputs = ['logic']
    outputs = ['memcart']
    tags = ['Embedded/industrial']
    channels = tuple(
        [{'id': 'd%d' % i, 'name': 'd[%d]' % i, 'desc': 'Data line %d' % i}
         for i in range(7, -1, -1)] + [
            {'id': 'strobe', 'name': 'strobe', 'desc': 'Strobe pin: the address clock'},
            {'id': 'autofd', 'name': 'autofd', 'desc': 'Auto-feed pin: the data strobe'},
            {'id': 'init', 'name': 'init', 'desc': 'Initialise pin'},
            {'id': 'selin', 'name': 'selin', 'desc': 'Select-in pin: high during a write cycle'},
            {'id': 'bit4', 'name': 'bit4', 'desc': 'Control register bit 4: latch or device'},
            {'id': 'dir', 'name': 'dir', 'desc': 'Control register bit 5: data lines released'},
        ])
    annotations = (
        ('control', 'Control latch load'),
        ('power', 'Power latch'),
        ('leds', 'LED latch'),
        ('select', 'Select latch'),
        ('write', 'Device write'),
        ('pulse', 'Programming pulse'),
        ('read', 'Device read'),
        ('status', 'Status read'),
        ('clock', 'Clock step'),
        ('page', 'Page pulse'),
        ('segment', 'Segment load'),
        ('warning', 'Warning'),
    )
    annotation_rows = (
        ('latch', 'Control latch', (A_CONTROL,)),
        ('latches', 'Power, LEDs, selects', (A_POWER, A_LEDS, A_SELECT)),
        ('writes', 'Device writes', (A_WRITE,)),
        ('programming', 'Programming pulses', (A_PULSE,)),
        ('reads', 'Reads', (A_READ, A_STATUS)),
        ('clock', 'Clock steps', (A_CLOCK,)),
        ('pages', 'Page pulses', (A_PAGE,)),
        ('segments', 'Segment loads', (A_SEGMENT,)),
        ('warnings', 'Warnings', (A_WARNING,)),
    )

    def __init__(self):
        self.reset()

    def reset(self):
        self.samplerate = None
        # The copier's latches as the decoded cycles left them; None until
        # the trace shows them loaded.
        self.control = None
        self.power = None
        self.leds = None
        self.select = None
        # The cycle under way: its kind ('write' or 'read'), where it began,
        # where its strobe fell, the byte taken, and bit 4 at the strobe.
        self.cycle = None
        self.cycle_start = 0
        self.strobe_start = None
        self.byte = 0
        self.bit4 = 1

    def start(self):
        self.out_ann = self.register(srd.OUTPUT_ANN)
        self.out_python = self.register(srd.OUTPUT_PYTHON)

    def metadata(self, key, value):
        if key == srd.SRD_CONF_SAMPLERATE:
            self.samplerate = value

    def ann(self, ss, es, cls, texts):
        self.put(ss, max(es, ss), self.out_ann, [cls, texts])

    def py(self, ss, es, data):
        self.put(ss, max(es, ss), self.out_python, data)

    def duration(self, samples):
        if not self.samplerate:
            return '%d samples' % samples
        us = samples * 1000000 // self.samplerate
        if us < 1000:
            return '%d us' % us
        return '%d.%03d ms' % (us // 1000, us % 1000)

    def device(self):
        return None if self.control is None else self.control >> 5

    def read_slot(self):
        return (self.control >> 2) & 7

    def targets(self):
        '''What a pack data cycle on the current device reaches.'''
        dev = self.device()
        if dev == 4:
            return 'no slot' if self.select is None else slot_list(~self.select & 0xFF)
        if dev == 5:
            return 'master'
        if dev == 6:
            return 'internal RAM'
        return 'no pack'

    # ------------------------------------------------------------ cycles

    def control_load(self, ss, es, value):
        old = self.control
        self.control = value
        dev = value >> 5
        mr = value & 1
        pgm_idle = (value >> 1) & 1
        slot = (value >> 2) & 7
        where = ('bank %d' % slot) if dev == 6 else ('slot %d' % (slot + 1))
        self.ann(ss, es, A_CONTROL, [
            'control latch 0x%02X: device %d (%s), read %s, PGM %s, master reset %s' % (
                value, dev, DEVICES[dev], where, 'idle' if pgm_idle else 'enabled',
                'on' if mr else 'off'),
            'control 0x%02X' % value,
            'C%02X' % value,
        ])
        self.py(ss, es, ['CONTROL', value])
        if old is not None and (old >> 1) & 1 and not pgm_idle:
            self.ann(ss, es, A_PAGE, ['page pulse', 'page', 'P'])
            self.py(ss, es, ['PAGE', None])

    def device_write(self, ss, es, value, pulse):
        dev = self.device()
        length = self.duration(pulse)
        if dev is None:
            self.ann(ss, es, A_WARNING, ['device write 0x%02X before any control latch load'
                                         % value, 'write, no device'])
            return
        if dev == 1:
            self.power = value
            state = value & 3
            self.ann(ss, es, A_POWER, [
                'power latch 0x%02X: state %d (%s), master slot %s' % (
                    value, state, POWER_STATES[state], 'enabled' if value & 0x10 else 'off'),
                'power %d' % state, 'P%d' % state])
            self.py(ss, es, ['POWER', value])
            return
        if dev == 2:
            self.leds = value
            self.ann(ss, es, A_LEDS, ['LED latch 0x%02X: %s' % (value, slot_list(value)),
                                      'LEDs 0x%02X' % value, 'L%02X' % value])
            self.py(ss, es, ['LEDS', value])
            return
        if dev == 3:
            self.select = value
            self.ann(ss, es, A_SELECT, [
                'select latch 0x%02X: %s' % (value, slot_list(~value & 0xFF)),
                'select 0x%02X' % value, 'S%02X' % value])
            self.py(ss, es, ['SELECT', value])
            return
        if dev in (4, 5) and self.control & 1:
            # Under master reset a pack data write loads the segment register.
            self.ann(ss, es, A_SEGMENT, ['segment %d (%s)' % (value, self.targets()),
                                         'segment %d' % value, 'G%d' % value])
            self.py(ss, es, ['SEGMENT', value])
            return
        self.ann(ss, es, A_WRITE, ['device write 0x%02X to %s, pulse %s' % (
            value, self.targets(), length), 'write 0x%02X' % value, 'W%02X' % value])
        self.py(ss, es, ['WRITE', [value, pulse]])
        programming = (dev in (4, 5) and self.power is not None and self.power & 3 == 3 and
                       not (self.control >> 1) & 1)
        if programming:
            self.ann(self.strobe_start, es, A_PULSE, [
                'programming pulse %s: 0x%02X to %s' % (length, value, self.targets()),
                'pulse %s' % length, length])
            self.py(self.strobe_start, es, ['PULSE', [value, pulse]])

    def device_read(self, ss, es, value):
        dev = self.device()
        if dev == 4:
            source = 'slot %d' % (self.read_slot() + 1)
        elif dev == 5:
            source = 'master'
        elif dev == 6:
            source = 'internal RAM bank %d' % self.read_slot()
        elif dev is None:
            source = 'no device'
        else:
            source = 'device %d (%s)' % (dev, DEVICES[dev])
        self.ann(ss, es, A_READ, ['device read 0x%02X from %s' % (value, source),
                                  'read 0x%02X' % value, 'R%02X' % value])
        self.py(ss, es, ['READ', value])

    def status_read(self, ss, es, value):
        self.ann(ss, es, A_STATUS, ['status read 0x%02X' % value, 'status 0x%02X' % value,
                                    'T%02X' % value])
        self.py(ss, es, ['STATUS', value])

    # -------------------------------------------------------------- lines

    def decode(self):
        conditions = [{i: 'e'} for i in range(14)]
        prev = self.wait()
        while True:
            pins = self.wait(conditions)
            now = self.samplenum
            data = sum(pins[D7 + 7 - i] << i for i in range(8))

            if pins[STROBE] != prev[STROBE]:
                self.ann(now, now + 1, A_CLOCK, ['clock step', 'clock', 'C'])
                self.py(now, now + 1, ['CLOCK', pins[STROBE]])

            # Select-in rising opens a write cycle.
            if pins[SELIN] and not prev[SELIN]:
                self.cycle = 'write'
                self.cycle_start = now
                self.strobe_start = None

            if not pins[AUTOFD] and prev[AUTOFD]:
                if pins[SELIN]:
                    if self.cycle != 'write':
                        self.cycle = 'write'
                        self.cycle_start = now
                    if pins[DIR]:
                        self.ann(now, now + 1, A_WARNING,
                                 ['write strobe with the data lines released', 'released'])
                    self.strobe_start = now
                    self.byte = data
                    self.bit4 = pins[BIT4]
                elif not pins[INIT]:
                    if not pins[DIR]:
                        self.ann(now, now + 1, A_WARNING,
                                 ['read strobe with the data lines driven by the PC', 'driven'])
                    self.cycle = 'read'
                    self.cycle_start = now
                    self.strobe_start = now
                    self.byte = data
                    self.bit4 = pins[BIT4]
                else:
                    self.ann(now, now + 1, A_WARNING,
                             ['auto-feed strobe outside a cycle', 'strobe?'])
            elif not pins[AUTOFD] and self.cycle == 'read' and self.strobe_start is not None:
                # The copier's answer, as long as the read strobe is low.
                self.byte = data

            if pins[AUTOFD] and not prev[AUTOFD] and self.strobe_start is not None:
                pulse = now - self.strobe_start
                if self.cycle == 'write':
                    if self.bit4:
                        self.control_load(self.cycle_start, now, self.byte)
                    else:
                        self.device_write(self.cycle_start, now, self.byte, pulse)
                elif self.cycle == 'read':
                    if self.bit4:
                        self.device_read(self.cycle_start, now, self.byte)
                    else:
                        self.status_read(self.cycle_start, now, self.byte)
                self.strobe_start = None
                if self.cycle == 'read':
                    self.cycle = None

            if not pins[SELIN] and prev[SELIN]:
                self.cycle = None
                self.strobe_start = None

            prev = pins
