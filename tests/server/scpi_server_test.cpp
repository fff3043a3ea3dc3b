// The server's parser contexts in-process: the command table's order, events queued for
// TCP clients, and *RST handing the reload to main.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "server/link/vexa.h"
#include "server/scpi/error_push.h"
#include "server/scpi/list_access.h"
#include "server/scpi/scpi-def.h"
#include "server/scpi/tcp_com.h"
#include "tests/support/command_capture.h"
#include "tests/support/fake_clock.h"
#include "tests/support/scpi_common_rows.h"

namespace {

// Drives the server's three parser contexts directly, with no socket: a test binds them to its own
// list, sends a command through run and compares the reply or the flags left in the list. The
// command table is checked as one ordered sequence of patterns. The *RST tests play the part of
// main on the test thread while a second thread runs the command; there the list lock,
// resetRequest and exitRequest must be handled in the right order, or both threads wait forever.
class ScpiServer : public ::testing::Test {
  protected:
    // Binds before a test body runs any command, because the handlers find their list through the
    // contexts and not through an argument.
    void SetUp() override { ferrant::test::bind_server_contexts(list); }
    // The contexts are globals that outlive the fixture, while list is destroyed with it, so the
    // server is detached here, before the members go.
    void TearDown() override { init_tcp_com_VexaList_structure(nullptr); }
    // Returns only the reply text and takes no lock itself. A command that releases and retakes
    // the list lock, as *RST does, therefore needs a caller that already holds it.
    static std::string run(scpi::Context& ctx, const char* command) {
        return ferrant::test::run_command(ctx, command).reply;
    }
    vexa_list_t list;
};

// The first match wins, so the families stand in a fixed order, each pinned by all its
// patterns. Of the MProbe serial aliases, :MProbe:GETCi? stands in SYSTem and :MProbe:GET?
// in MEASure, each next to the first pattern of its handler; :MProbe:FPSerial? and
// :MProbe:CISerial? stand in MProbe.
TEST_F(ScpiServer, CommandTableOrder) {
    // Built by a lambda called on the spot so that the vector can stay const. The shared rows come
    // first and two more follow them; a table with *EXIT or BINWT? ahead of the shared rows would
    // fail the comparison.
    const std::vector<std::string> common = [] {
        std::vector<std::string> names;
        for (const scpi::CommandRow& row : ferrant::test::kCommonCommands)
            names.push_back(row.pattern);
        names.push_back("*EXIT");
        names.push_back("BINWT?");
        return names;
    }();
    // In these patterns capitals give the short form of a keyword and square brackets an optional
    // part. So :SYST:ERR? fits :SYSTem:ERRor[:NEXT]? with the part left out, and so does
    // :SYSTEM:ERROR:NEXT?. A query is a row of its own beside its setter: :SYSTem:MODe? is not
    // reached through :SYSTem:MODe.
    const std::vector<std::string> system = {
        ":SYSTem:WAIT",
        ":SYSTem:ERRor[:NEXT]?",
        ":SYSTem:ERRor:COUNt?",
        ":SYSTem:AUTOCONnect",
        ":SYSTem:AUTOCONnect?",
        ":SYSTem:SNUMber:SET",
        ":SYSTem:CISerial",
        ":SYSTem:SNUMber:GET?",
        ":MProbe:GETCi?",
        ":SYSTem:CISerial?",
        ":SYSTem:FPSerial",
        ":SYSTem:MAKer?",
        ":SYSTem:DEVice?",
        ":SYSTem:VERSion?",
        ":SYSTem:REVision?",
        ":SYSTem:FWUPdate?",
        ":SYSTem:REGister:NAMes?",
        ":SYSTem:REGister:RNAMes?",
        ":SYSTem:REGister:WNAMes?",
        ":SYSTem:REGister:ALLValues?",
        ":SYSTem:REGister:GET?",
        ":SYSTem:REGister?",
        ":SYSTem:REGister:SET",
        ":SYSTem:REGister",
        ":SYSTem:DEBUG",
        ":SYSTem:DEBUG?",
        ":SYSTem:DFLags?",
        ":SYSTem:LASer:ENable",
        ":SYSTem:LASer:ENable?",
        ":SYSTem:LASer:RDY?",
        ":SYSTem:LASer:TOut?",
        ":SYSTem:MODe",
        ":SYSTem:MODe?",
        ":SYSTem:FREQuency",
        ":SYSTem:FREQuency?",
        ":SYSTem:FREQuency:MINimum?",
        ":SYSTem:FREQuency:MAXimum?",
        ":SYSTem:TIMe?",
    };
    // E is the whole keyword in :CALibration:E:CALRssi?, while the Efield rows take both E and
    // EFIELD. Spelling that row with Efield would widen what it accepts, and this list would no
    // longer match.
    const std::vector<std::string> calibration = {
        ":CALibration:LOGging",
        ":CALibration:LOGging?",
        ":CALibration:EXTernal",
        ":CALibration:EXTernal?",
        ":CALibration:CERTificate?",
        ":CALibration:TStamp?",
        ":CALibration:TFP:CALTemperatures?",
        ":CALibration:TFP:ADCTemps?",
        ":CALibration:TFP:CALFrequencies?",
        ":CALibration:FREQuencies:RANge?",
        ":CALibration:TFP:REFerence?",
        ":CALibration:TFP:INTerpolate?",
        ":CALibration:TFP:BOUNdaries?",
        ":CALibration:TFP:LUTable?",
        ":CALibration:TFP:CALRssi?",
        ":CALibration:Efield:REFerence?",
        ":CALibration:Efield:ADCTemp?",
        ":CALibration:Efield:EREFerence?",
        ":CALibration:Efield:FINTerpolate?",
        ":CALibration:Efield:INTerpolate?",
        ":CALibration:Efield:LUTable?",
        ":CALibration:Efield:PREFerence?",
        ":CALibration:Efield:ELUTable?",
        ":CALibration:Efield:ARELUTable?",
        ":CALibration:E:CALRssi?",
        ":CALibration:EXTernal:OVErview?",
    };
    // The PRObe and FProbe rows overlap when the optional parts are left out: :MEAS:E:X? fits both
    // X? rows of the field, and the earlier one, with PRObe, takes it. :MEAS:X? fits only the
    // second, where Efield is optional, and :MEAS:PRO:E:X? only the first. Swapping such a pair
    // would change which row answers the shared spelling.
    const std::vector<std::string> measure = {
        ":MEASure[:PRObe]:Efield:X?",
        ":MEASure[:FProbe][:Efield]:X?",
        ":MEASure[:PRObe]:Efield:Y?",
        ":MEASure[:FProbe][:Efield]:Y?",
        ":MEASure[:PRObe]:Efield:Z?",
        ":MEASure[:FProbe][:Efield]:Z?",
        ":MEASure[:PRObe]:Efield:MAGnitude?",
        ":MEASure[:FProbe][:Efield]:MAGnitude?",
        ":MEASure[:PRObe]:Efield:ALL?",
        ":MEASure[:FProbe][:Efield]:ALL?",
        ":MEASure[:PRObe]:Efield:MINX?",
        ":MEASure[:FProbe][:Efield]:MINX?",
        ":MEASure[:PRObe]:Efield:MINY?",
        ":MEASure[:FProbe][:Efield]:MINY?",
        ":MEASure[:PRObe]:Efield:MINZ?",
        ":MEASure[:FProbe][:Efield]:MINZ?",
        ":MEASure[:PRObe]:Efield:MINMAGnitude?",
        ":MEASure[:FProbe][:Efield]:MINMAGnitude?",
        ":MEASure[:PRObe]:Efield:MINALL?",
        ":MEASure[:FProbe][:Efield]:MINALL?",
        ":MEASure[:PRObe]:Efield:MAXX?",
        ":MEASure[:FProbe][:Efield]:MAXX?",
        ":MEASure[:PRObe]:Efield:MAXY?",
        ":MEASure[:FProbe][:Efield]:MAXY?",
        ":MEASure[:PRObe]:Efield:MAXZ?",
        ":MEASure[:FProbe][:Efield]:MAXZ?",
        ":MEASure[:PRObe]:Efield:MAXMAGnitude?",
        ":MEASure[:FProbe][:Efield]:MAXMAGnitude?",
        ":MEASure[:PRObe]:Efield:MAXALL?",
        ":MEASure[:FProbe][:Efield]:MAXALL?",
        ":MEASure[:PRObe]:Efield:LPFrequency",
        ":MEASure[:FProbe][:Efield]:LPFrequency",
        ":MEASure[:PRObe]:Efield:LPFrequency?",
        ":MEASure[:FProbe][:Efield]:LPFrequency?",
        ":MEASure[:FProbe][:Efield]:VBW",
        ":MEASure[:FProbe][:Efield]:VBW?",
        ":MEASure[:FProbe][:Efield]:AUTOVBW",
        ":MEASure[:FProbe][:Efield]:AUTOVBW?",
        ":MEASure[:PRObe]:RSsi:X?",
        ":MEASure[:FProbe]:RSsi:X?",
        ":MEASure[:PRObe]:RSsi:Y?",
        ":MEASure[:FProbe]:RSsi:Y?",
        ":MEASure[:PRObe]:RSsi:Z?",
        ":MEASure[:FProbe]:RSsi:Z?",
        ":MEASure[:FProbe]:RSsi:ALL?",
        ":MEASure:CInterface:TCold?",
        ":MEASure:CInterface:THot?",
        ":MEASure:CInterface:VPeltier?",
        ":MEASure:CInterface:IPeltier?",
        ":MEASure:CInterface:VSWLaser?",
        ":MEASure:CInterface:VLINLaser?",
        ":MEASure:CInterface:ILaser?",
        ":MEASure:CInterface:ILaser",
        ":MEASure:CInterface:MAGnitude?",
        ":MEASure:CInterface:LASERLINK?",
        ":MEASure[:PRObe]:ACCeleration:X?",
        ":MEASure[:FProbe]:ACCeleration:X?",
        ":MEASure[:PRObe]:ACCeleration:Y?",
        ":MEASure[:FProbe]:ACCeleration:Y?",
        ":MEASure[:PRObe]:ACCeleration:Z?",
        ":MEASure[:FProbe]:ACCeleration:Z?",
        ":MEASure[:PRObe]:ACCeleration:LPFrequency",
        ":MEASure[:FProbe]:ACCeleration:LPFrequency",
        ":MEASure[:PRObe]:ACCeleration:LPFrequency?",
        ":MEASure[:FProbe]:ACCeleration:LPFrequency?",
        ":MEASure[:PRObe]:MODe?",
        ":MEASure[:FProbe]:MODe?",
        ":MEASure[:PRObe]:TEMPerature?",
        ":MEASure[:FProbe]:TEMPerature?",
        ":MEASure[:PRObe]:ATEMPerature?",
        ":MEASure[:FProbe]:ATEMPerature?",
        ":MEASure[:PRObe]:VOLTage?",
        ":MEASure[:FProbe]:VOLTage?",
        ":MEASure[:PRObe]:SERialnumber?",
        ":MProbe:GET?",
        ":MEASure[:FProbe]:SERialnumber?",
        ":MEASure[:PRObe]:REVision?",
        ":MEASure[:FProbe]:REVision?",
        ":MEASure[:FProbe]:ICapable?",
        ":MEASure[:PRObe]:TIMer?",
        ":MEASure[:FProbe]:TIMer?",
        ":MEASure:BINary?",
        ":MEASure:BINary:POSitions?",
    };
    // TEMperature and TEMPerature share the long form TEMPERATURE, so :TRIG:TEMPERATURE? goes to
    // the earlier row, while the short forms TEM and TEMP stay distinct. The optional parts also
    // let :TRIG:X? and :TRIG:WAV:E:X? reach the same row.
    const std::vector<std::string> trigger = {
        ":TRIGger:BEGin",
        ":TRIGger:BEGin?",
        ":TRIGger:LENgth",
        ":TRIGger:LENgth?",
        ":TRIGger:FLENght?",
        ":TRIGger:POINts",
        ":TRIGger:POINts?",
        ":TRIGger:PROgress?",
        ":TRIGger:PTProgress?",
        ":TRIGger:PTTimes?",
        ":TRIGger:STATe?",
        ":TRIGger:ARM",
        ":TRIGger:ARMed?",
        ":TRIGger:CLear",
        ":TRIGger:FORce",
        ":TRIGger:DONE?",
        ":TRIGger:COUnt?",
        ":TRIGger:SOURce",
        ":TRIGger:SOURce?",
        ":TRIGger:LEVel",
        ":TRIGger:LEVel?",
        ":TRIGger:FALLing",
        ":TRIGger:FALLing?",
        ":TRIGger:OUTput",
        ":TRIGger:OUTput?",
        ":TRIGger:INVert",
        ":TRIGger:INVert?",
        ":TRIGger:SYNC",
        ":TRIGger:SYNC?",
        ":TRIGger:BPOUTput",
        ":TRIGger:BPOUTput?",
        ":TRIGger:BPINVert",
        ":TRIGger:BPINVert?",
        ":TRIGger:BPSYNC",
        ":TRIGger:BPSYNC?",
        ":TRIGger[:WAVeform][:Efield]:X?",
        ":TRIGger[:WAVeform][:Efield]:Y?",
        ":TRIGger[:WAVeform][:Efield]:Z?",
        ":TRIGger[:WAVeform][:Efield]:MAGnitude?",
        ":TRIGger[:WAVeform][:Efield]:ALL?",
        ":TRIGger[:WAVeform]:FRame?",
        ":TRIGger[:WAVeform]:RSsi:X?",
        ":TRIGger[:WAVeform]:RSsi:Y?",
        ":TRIGger[:WAVeform]:RSsi:Z?",
        ":TRIGger[:WAVeform]:FREQuency?",
        ":TRIGger[:WAVeform]:TEMperature?",
        ":TRIGger[:WAVeform]:ACCeleration:X?",
        ":TRIGger[:WAVeform]:ACCeleration:Y?",
        ":TRIGger[:WAVeform]:ACCeleration:Z?",
        ":TRIGger[:WAVeform]:TEMPerature?",
        ":TRIGger[:WAVeform]:VOLTage?",
        ":TRIGger[:WAVeform][:Efield]:BINary:POSitions?",
        ":TRIGger[:WAVeform][:Efield]:BINary?",
        ":TRIGger[:WAVeform][:Efield]:BINWait?",
        ":TRIGger[:WAVeform]:MAVErage?",
        ":TRIGger[:WAVeform]:LAVErage?",
        ":TRIGger:BINary:POSitions?",
        ":TRIGger:BINary?",
    };
    // Some figures have two rows that both fit a command such as :TRIG:RAD:X?; the row with
    // WAVeform stands first and takes it. :RAD:X?, with no TRIGger in front, reaches only the
    // second row, and :TRIG:WAV:RAD:X? only the first.
    const std::vector<std::string> radar = {
        "[:TRIGger]:RADar:TRIM",
        "[:TRIGger]:RADar:TRIM?",
        "[:TRIGger]:RADar:THreshold:AUTO",
        "[:TRIGger]:RADar:THreshold:AUTO?",
        "[:TRIGger]:RADar:THreshold",
        "[:TRIGger]:RADar:THreshold?",
        "[:TRIGger]:RADar:THreshold:X?",
        "[:TRIGger]:RADar:THreshold:Y?",
        "[:TRIGger]:RADar:THreshold:Z?",
        "[:TRIGger]:RADar:THreshold:MAGnitude?",
        "[:TRIGger]:RADar:THreshold:ALL?",
        ":TRIGger[:WAVeform]:RADar:X?",
        "[:TRIGger]:RADar:X?",
        ":TRIGger[:WAVeform]:RADar:Y?",
        "[:TRIGger]:RADar:Y?",
        ":TRIGger[:WAVeform]:RADar:Z?",
        "[:TRIGger]:RADar:Z?",
        ":TRIGger[:WAVeform]:RADar:MAGnitude?",
        "[:TRIGger]:RADar:MAGnitude?",
        "[:TRIGger]:RADar:STArt:X?",
        "[:TRIGger]:RADar:STArt:Y?",
        "[:TRIGger]:RADar:STArt:Z?",
        "[:TRIGger]:RADar:STArt:MAGnitude?",
        "[:TRIGger]:RADar:LENgth:X?",
        "[:TRIGger]:RADar:LENgth:Y?",
        "[:TRIGger]:RADar:LENgth:Z?",
        "[:TRIGger]:RADar:LENgth:MAGnitude?",
        "[:TRIGger]:RADar:Efield:X?",
        "[:TRIGger]:RADar:Efield:Y?",
        "[:TRIGger]:RADar:Efield:Z?",
        "[:TRIGger]:RADar:Efield:MAGnitude?",
        ":TRIGger[:WAVeform]:RADar[:AVG]:ALL?",
        "[:TRIGger]:RADar[:AVG]:ALL?",
        "[:TRIGger]:RADar:COUnt:X?",
        "[:TRIGger]:RADar:COUnt:Y?",
        "[:TRIGger]:RADar:COUnt:Z?",
        "[:TRIGger]:RADar:COUnt:MAGnitude?",
        "[:TRIGger]:RADar:COUnt[:ALL]?",
        "[:TRIGger]:RADar:BINary:POSitions?",
        "[:TRIGger]:RADar:BINary?",
    };
    // With Efield optional, :SW:X? fits the field's X? row, whereas :SW:WE:X? and :SW:RS:X? name
    // their quantity and cannot be taken by it.
    const std::vector<std::string> sweep = {
        "[:TRIGger]:SWeep:TStep",
        "[:TRIGger]:SWeep:TBegin",
        "[:TRIGger]:SWeep:TEnd",
        "[:TRIGger]:SWeep:MODe",
        "[:TRIGger]:SWeep:BEGin",
        "[:TRIGger]:SWeep:COUnt",
        "[:TRIGger]:SWeep:STEP",
        "[:TRIGger]:SWeep:LIST:ADD",
        "[:TRIGger]:SWeep:ARBAdd",
        "[:TRIGger]:SWeep:LIST:CLear",
        "[:TRIGger]:SWeep:ARBClear",
        "[:TRIGger]:SWeep:TOffset?",
        "[:TRIGger]:SWeep:TStep?",
        "[:TRIGger]:SWeep:TCNT?",
        "[:TRIGger]:SWeep:TBegin?",
        "[:TRIGger]:SWeep:TEnd?",
        "[:TRIGger]:SWeep:MODe?",
        "[:TRIGger]:SWeep:BEGin?",
        "[:TRIGger]:SWeep:COUnt?",
        "[:TRIGger]:SWeep:STEP?",
        "[:TRIGger]:SWeep:LIST?",
        "[:TRIGger]:SWeep:ARBitrary?",
        "[:TRIGger]:SWeep:IDX?",
        "[:TRIGger]:SWeep:WEfield:X?",
        "[:TRIGger]:SWeep:WEfield:Y?",
        "[:TRIGger]:SWeep:WEfield:Z?",
        "[:TRIGger]:SWeep:WEfield:MAGnitude?",
        "[:TRIGger]:SWeep:WEfield:ALL?",
        "[:TRIGger]:SWeep:WF:TEMperatures?",
        "[:TRIGger]:SWeep:WF:FREQuencies?",
        "[:TRIGger]:SWeep:RSsi:X?",
        "[:TRIGger]:SWeep:RSsi:Y?",
        "[:TRIGger]:SWeep:RSsi:Z?",
        "[:TRIGger]:SWeep:RSsi:ALL?",
        "[:TRIGger]:SWeep[:Efield]:X?",
        "[:TRIGger]:SWeep[:Efield]:Y?",
        "[:TRIGger]:SWeep[:Efield]:Z?",
        "[:TRIGger]:SWeep[:Efield]:MAGnitude?",
        "[:TRIGger]:SWeep[:Efield]:ALL?",
        "[:TRIGger]:SWeep:BINary?",
        "[:TRIGger]:SWeep:BIN2?",
        "[:TRIGger]:SWeep:BINary:POSitions?",
    };
    // Y is the axis that may be left out; X and Z must be named. :RP:DUTY? thus fits the DUTY[:Y]?
    // row, and a bare :RP? fits [:APOWer][:Y]? with both parts dropped. If the brackets moved to
    // another axis, those short commands would change their meaning without any error.
    const std::vector<std::string> rpower = {
        "[:TRIGger]:RPower:TRIM",
        "[:TRIGger]:RPower:TRIM?",
        "[:TRIGger]:RPower:DIST",
        "[:TRIGger]:RPower:DIST?",
        "[:TRIGger]:RPower:MINTime",
        "[:TRIGger]:RPower:MINTime?",
        "[:TRIGger]:RPower:MINSamples",
        "[:TRIGger]:RPower:MINSamples?",
        "[:TRIGger]:RPower:THMethod",
        "[:TRIGger]:RPower:THMethod?",
        "[:TRIGger]:RPower:ATHold",
        "[:TRIGger]:RPower:ATHold?",
        "[:TRIGger]:RPower:RTHold",
        "[:TRIGger]:RPower:RTHold?",
        "[:TRIGger]:RPower:CLEARance",
        "[:TRIGger]:RPower:CLEARance?",
        "[:TRIGger]:RPower:THold:X?",
        "[:TRIGger]:RPower:THold[:Y]?",
        "[:TRIGger]:RPower:THold:Z?",
        "[:TRIGger]:RPower:MAVG",
        "[:TRIGger]:RPower:MAVG?",
        "[:TRIGger]:RPower[:APOWer]:X?",
        "[:TRIGger]:RPower[:APOWer][:Y]?",
        "[:TRIGger]:RPower[:APOWer]:Z?",
        "[:TRIGger]:RPower:MPOWer:X?",
        "[:TRIGger]:RPower:MPOWer[:Y]?",
        "[:TRIGger]:RPower:MPOWer:Z?",
        "[:TRIGger]:RPower:DUTY:X?",
        "[:TRIGger]:RPower:DUTY[:Y]?",
        "[:TRIGger]:RPower:DUTY:Z?",
        "[:TRIGger]:RPower:COUNt:X?",
        "[:TRIGger]:RPower:COUNt[:Y]?",
        "[:TRIGger]:RPower:COUNt:Z?",
        "[:TRIGger]:RPower:PULses[:TIMe]:X?",
        "[:TRIGger]:RPower:PULses[:TIMe][:Y]?",
        "[:TRIGger]:RPower:PULses[:TIMe]:Z?",
        "[:TRIGger]:RPower:PULses:STArt:X?",
        "[:TRIGger]:RPower:PULses:STArt[:Y]?",
        "[:TRIGger]:RPower:PULses:STArt:Z?",
        "[:TRIGger]:RPower:PULses:LENgth:X?",
        "[:TRIGger]:RPower:PULses:LENgth[:Y]?",
        "[:TRIGger]:RPower:PULses:LENgth:Z?",
        "[:TRIGger]:RPower:PULses:Power:X?",
        "[:TRIGger]:RPower:PULses:Power[:Y]?",
        "[:TRIGger]:RPower:PULses:Power:Z?",
        "[:TRIGger]:RPower:WPower:X?",
        "[:TRIGger]:RPower:WPower[:Y]?",
        "[:TRIGger]:RPower:WPower:Z?",
        "[:TRIGger]:RPower:BINary:POSitions?",
        "[:TRIGger]:RPower:BINary?",
    };
    // Fifteen rows are written out and the loops add 5 x 5 = 25 and 4 x 4 = 16 more, 56 in all.
    // The nesting fixes the order: the axes of one figure stand together before the next figure
    // begins.
    const std::vector<std::string> statistics = [] {
        std::vector<std::string> names = {
            ":STATistics:MAster",
            ":STATistics:MAster?",
            ":STATistics:ENable",
            ":STATistics:ENable?",
            ":STATistics:SNAPshot",
            ":STATistics:COUnt?",
            ":STATistics:RESolution",
            ":STATistics:RESolution?",
            ":STATistics:BIN2?",
            ":STATistics:BINary:POSitions?",
            ":STATistics:BINary?",
            ":STATistics:SAMples?",
            ":STATistics:HISTogram:OFFset?",
            ":STATistics:HISTogram:SIZe?",
            ":STATistics:Efield?",
        };
        for (const char* figure : {"MINimum", "MAXimum", "MEAN", "RMS", "SDEViation"}) {
            for (const char* axis : {"X", "Y", "Z", "MAGnitude", "ALL"})
                names.push_back(std::string(":STATistics:") + figure + ":" + axis + "?");
        }
        // ALL is missing from the axes here, unlike in the loop above, so :STATistics:PDF:ALL? is
        // not an expected row.
        for (const char* row : {"HISTogram", "PDF", "CDF", "CCDF"}) {
            for (const char* axis : {"X", "Y", "Z", "MAGnitude"})
                names.push_back(std::string(":STATistics:") + row + ":" + axis + "?");
        }
        return names;
    }();
    // The PDF and CDF rows spell the axis MAG, with no longer form, while TPStat and RATIO have
    // MAGnitude and so take MAG and MAGNITUDE. AT is optional, which makes :MP:CDF:X? and
    // :MP:CDF:AT:X? one row; the WAVEFORM rows stay apart because that keyword cannot be left out.
    const std::vector<std::string> multiProbe = {
        ":MProbe:SET",
        ":MProbe:FPSerial",
        ":MProbe:SETCi",
        ":MProbe:CISerial",
        ":MProbe:SETS?",
        ":MProbe:FPSerial?",
        ":MProbe:CISerial?",
        ":MProbe:TPStat:X?",
        ":MProbe:TPStat:Y?",
        ":MProbe:TPStat:Z?",
        ":MProbe:TPStat:MAGnitude?",
        ":MProbe:TPStat:ALL?",
        ":MProbe:TPStat:E3?",
        ":MProbe:RATIO:X?",
        ":MProbe:RATIO:Y?",
        ":MProbe:RATIO:Z?",
        ":MProbe:RATIO:MAGnitude?",
        ":MProbe:RATIO:ALL?",
        ":MProbe:RATIO:E3?",
        ":MProbe:PDF:X?",
        ":MProbe:PDF:Y?",
        ":MProbe:PDF:Z?",
        ":MProbe:PDF:MAG?",
        ":MProbe:PDF:E3?",
        ":MProbe:Efield?",
        ":MProbe:CDF[:AT]:X?",
        ":MProbe:CDF[:AT]:Y?",
        ":MProbe:CDF[:AT]:Z?",
        ":MProbe:CDF[:AT]:MAG?",
        ":MProbe:CDF[:AT]:ALL?",
        ":MProbe:CDF[:AT]:E3?",
        ":MProbe:CDF:WAVEFORM:X?",
        ":MProbe:CDF:WAVEFORM:Y?",
        ":MProbe:CDF:WAVEFORM:Z?",
        ":MProbe:CDF:WAVEFORM:MAG?",
        ":MProbe:CDF:WAVEFORM:ALL?",
        ":MProbe:CDF:WAVEFORM:E3?",
        ":MProbe:CDF:bin?",
        ":MProbe:AMAGnitude?",
        ":MProbe:MAXStatistics?",
    };
    const std::vector<std::string> virtualUnits = {
        ":VIRTual:CISerial?",
        ":VIRTual:CONnect",
        ":VIRTual:DISConnect",
        ":VIRTual:FPSerial",
        ":VIRTual:FPSerial?",
        ":VIRTual:TEMPerature",
        ":VIRTual:TEMPerature?",
        ":VIRTual:ADCTemperature",
        ":VIRTual:ADCTemperature?",
        ":VIRTual:VOLTage",
        ":VIRTual:VOLTage?",
        ":VIRTual:ACCeleration",
        ":VIRTual:ACCeleration?",
        ":VIRTual:CW",
        ":VIRTual:CW?",
        ":VIRTual:NOIse",
        ":VIRTual:NOIse?",
        ":VIRTual:PULse",
        ":VIRTual:PULse?",
        ":VIRTual:ELIST",
        ":VIRTual:ELIST?",
        ":VIRTual:LIST",
        ":VIRTual:LIST:FILE",
        ":VIRTual:LIST:ALTER",
        ":VIRTual:LIST?",
        ":VIRTual:LCNt?",
        ":VIRTual:LCLear",
    };
    const std::vector<std::string> stream = {
        ":STReam:MAster", ":STReam:MAster?", ":STReam:LENgth",    ":STReam:LENgth?",
        ":STReam:ENable", ":STReam:ENable?", ":STReam:PROgress?", ":STReam:SKIp",
        ":STReam:SKIp?",  ":STReam:PREfix",  ":STReam:PREfix?",   ":STReam:SYNC",
        ":STReam:SYNC?",
    };
    std::vector<std::string> expected;
    // The families are joined in this order through pointers, which spares copying the vectors. A
    // new family has to be added at the place where its rows stand in the table, or they show up
    // as a difference.
    for (const auto* family : {&common, &system, &calibration, &measure, &trigger, &radar, &sweep,
                               &rpower, &statistics, &multiProbe, &virtualUnits, &stream}) {
        expected.insert(expected.end(), family->begin(), family->end());
    }
    std::vector<std::string> patterns;
    for (const scpi::CommandRow& row : scpi_commands()) patterns.emplace_back(row.pattern);
    // Comparing whole vectors catches a missing, extra, doubled or moved row alike; a check for
    // mere presence would miss the last two.
    EXPECT_EQ(patterns, expected);
}

TEST_F(ScpiServer, EventsReachOnlyTheClientsQueue) {
    // The event is raised on a thread that runs no command, as an acquisition thread would.
    // Joining before the first query guarantees that it is queued by the time it is counted.
    std::thread acquisition([] { add_error_to_error_queue("CI 12 laser time-out"); });
    acquisition.join();
    // The console's context has a queue of its own, so its count stays 0 while the client's below
    // is 1.
    EXPECT_EQ(run(scpi_context_terminal, ":SYST:ERR:COUN?"), "0\r\n");
    EXPECT_EQ(run(scpi_context, ":SYST:ERR:COUN?"), "1\r\n");
    // Counting took nothing out: the event is still there to be fetched. Its text follows the
    // standard message for -200 after a semicolon, inside the same quotes.
    EXPECT_EQ(run(scpi_context, ":SYST:ERR?"), "-200,\"Execution error;CI 12 laser time-out\"\r\n");
    // rfind with position 0 can match only at the start, so it tests a prefix and leaves the rest
    // of the reply open.
    EXPECT_EQ(run(scpi_context_loop, "*IDN?").rfind("CORVELLA,Ferrant,1.2,", 0), 0u);
}

TEST_F(ScpiServer, ExitCommandSetsTheExitRequest) {
    EXPECT_EQ(run(scpi_context, "*EXIT"), "");
    // The handler only raises the flag and returns; the test would not get here if it ended the
    // process itself.
    EXPECT_EQ(list.exitRequest.load(), 1);
}

// *RST releases the list lock while main reloads, and takes it again before it returns.
TEST_F(ScpiServer, ResetWaitsForMainsReload) {
    ferrant::test::FakeClock clock;
    // A starting value that differs from the expected reply, so that the empty string at the end
    // proves that run returned and stored its result.
    std::string out = "unset";
    std::thread command([&] {
        // The command is entered with the lock held, since its handler releases it. The guard
        // unlocks again at the end of the thread, which is valid only if *RST took the lock back
        // before returning.
        std::lock_guard lock(list.listLock);
        out = run(scpi_context, "*RST");
    });
    while (list.resetRequest.load() != 1) std::this_thread::yield();
    {
        // resetRequest is already 1 here. If the command waited with the lock held, this line
        // would block for good: main would need the lock, and the command would need main to clear
        // the request.
        std::lock_guard lock(list.listLock);  // main's reload needs the lock
        // Clearing the request ends the wait, but the command still cannot return until this scope
        // closes and frees the lock. Joining inside the scope would therefore deadlock.
        list.resetRequest = 0;
    }
    command.join();
    EXPECT_EQ(out, "");
}

// The way out when the program ends during a reset: nobody clears resetRequest here, so only
// exitRequest can end the wait. If the command ignored it, the thread would never return and the
// join would hang.
TEST_F(ScpiServer, ResetWaitEndsOnTheExitRequest) {
    ferrant::test::FakeClock clock;
    std::thread command([&] {
        std::lock_guard lock(list.listLock);
        run(scpi_context, "*RST");
    });
    while (list.resetRequest.load() != 1) std::this_thread::yield();
    list.exitRequest = 1;
    command.join();
    // Still 1: the command leaves the request as it was, which also confirms that no reload ended
    // the wait.
    EXPECT_EQ(list.resetRequest.load(), 1);
}

}  // namespace
