// The C# binding against the built library, on real captures (ocr-ffi/tests/data) decoded with
// System.Drawing as a Windows host decodes them. Compiled together with QuorvelOcr.cs, so that
// it can watch the native call. Usage: QuorvelOcrTests.exe DATA_FOLDER
using System;
using System.Collections.Generic;
using System.Drawing;
using System.Drawing.Imaging;
using System.IO;
using System.Runtime.InteropServices;
using Quorvel;

static class QuorvelOcrTests
{
    static int passed, failed;
    static string data;

    static void Test(string name, Action test)
    {
        try
        {
            test();
            passed++;
        }
        catch (Exception error)
        {
            failed++;
            Console.WriteLine("FAILED {0}: {1}", name, error);
        }
    }

    static void Expect(bool condition, string what)
    {
        if (!condition) throw new Exception(what);
    }

    static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    struct Capture
    {
        public byte[] Bgra;
        public int Width, Height, Stride;
    }

    // A capture file as BGRA rows `padding` bytes longer than width * 4.
    static Capture Load(string file, int padding = 0)
    {
        using (var bitmap = new Bitmap(Path.Combine(data, file)))
        {
            var all = new Rectangle(0, 0, bitmap.Width, bitmap.Height);
            BitmapData bits = bitmap.LockBits(all, ImageLockMode.ReadOnly,
                                              PixelFormat.Format32bppArgb);
            try
            {
                var capture = new Capture
                {
                    Width = bitmap.Width, Height = bitmap.Height,
                    Stride = bitmap.Width * 4 + padding,
                };
                capture.Bgra = new byte[capture.Stride * capture.Height];
                for (int y = 0; y < capture.Height; y++)
                    Marshal.Copy(bits.Scan0 + y * bits.Stride, capture.Bgra, y * capture.Stride,
                                 capture.Width * 4);
                return capture;
            }
            finally
            {
                bitmap.UnlockBits(bits);
            }
        }
    }

    static QuorvelOcrResult ReadFiles(int x, int y, params string[] files)
    {
        var captures = new List<byte[]>();
        Capture first = Load(files[0]);
        foreach (string file in files) captures.Add(Load(file).Bgra);
        return QuorvelOcr.Read(captures, first.Width, first.Height, first.Stride, 0, 0, 0,
                               first.Width, first.Height, x, y);
    }

    static T Throws<T>(Action call) where T : Exception
    {
        try
        {
            call();
        }
        catch (T error)
        {
            return error;
        }
        throw new Exception("no " + typeof(T).Name + " was thrown");
    }

    static int Main(string[] args)
    {
        data = args.Length == 1 ? args[0] : Path.Combine("ocr-ffi", "tests", "data");

        Test("the answer has the library's layout and size", () =>
        {
            Equal(48, Marshal.SizeOf(typeof(QuorvelOcrAnswer)), "size");
            Equal(48, QuorvelOcr.quorvel_ocr_answer_size(), "library's size");
            Equal(1, QuorvelOcr.quorvel_ocr_abi(), "interface version");
            Equal(24, (int)Marshal.OffsetOf(typeof(QuorvelOcrAnswer), "DigitCount"), "DigitCount");
            Equal(28, (int)Marshal.OffsetOf(typeof(QuorvelOcrAnswer), "Digits"), "Digits");
            Equal(40, (int)Marshal.OffsetOf(typeof(QuorvelOcrAnswer), "Reserved"), "Reserved");
        });

        Test("the short form reads the digits", () =>
        {
            Capture c = Load("read-7205.png");
            Equal("7205", QuorvelOcr.Read(c.Bgra, c.Width, c.Height, 30, 30), "digits");
        });

        Test("the short form answers null for a refused number and for none", () =>
        {
            Capture c = Load("too-long.png");
            Equal(null, QuorvelOcr.Read(c.Bgra, c.Width, c.Height, 30, 30), "too long");
            var blank = new byte[32 * 16 * 4];
            Equal(null, QuorvelOcr.Read(blank, 32, 16, 5, 5), "blank");
        });

        Test("the full form gives the box, also through padded rows and eight captures", () =>
        {
            QuorvelOcrResult plain = ReadFiles(30, 30, "read-7205.png");
            Equal(QuorvelOcrStatus.DigitsRead, plain.Status, "status");
            Equal(QuorvelOcrFailure.None, plain.Failure, "failure");
            Equal("7205", plain.Digits, "digits");
            Expect(plain.BoxX <= 30 && plain.BoxX + plain.BoxWidth > 30 && plain.BoxY <= 30 &&
                   plain.BoxY + plain.BoxHeight > 30 && plain.BoxHeight >= 12,
                   "box " + plain + " around the point");

            Capture padded = Load("read-7205.png", 12);
            var eight = new List<byte[]>();
            for (int i = 0; i < 8; i++) eight.Add(padded.Bgra);
            QuorvelOcrResult result = QuorvelOcr.Read(eight, padded.Width, padded.Height,
                padded.Stride, 0, 0, 0, padded.Width, padded.Height, 30, 30);
            Equal(plain.ToString(), result.ToString(), "padded rows, eight captures");

            // The last row need not be padded.
            var exact = new byte[(padded.Height - 1) * padded.Stride + padded.Width * 4];
            Array.Copy(padded.Bgra, exact, exact.Length);
            result = QuorvelOcr.Read(new[] { exact }, padded.Width, padded.Height, padded.Stride,
                                     0, 0, 0, padded.Width, padded.Height, 30, 30);
            Equal(plain.ToString(), result.ToString(), "a capture of exactly the bytes needed");
        });

        var refusals = new[]
        {
            new { Files = new[] { "too-long.png" }, Failure = QuorvelOcrFailure.TooLong },
            new { Files = new[] { "no-digits.png" }, Failure = QuorvelOcrFailure.NoDigits },
            new { Files = new[] { "at-edge.png" }, Failure = QuorvelOcrFailure.AtEdge },
            new { Files = new[] { "read-7205.png", "read-7206.png" },
                  Failure = QuorvelOcrFailure.CapturesDisagree },
        };
        foreach (var refusal in refusals)
            Test("refused with its reason: " + string.Join(" + ", refusal.Files), () =>
            {
                QuorvelOcrResult result = ReadFiles(30, 30, refusal.Files);
                Equal(QuorvelOcrStatus.Failed, result.Status, "status");
                Equal(refusal.Failure, result.Failure, "failure");
                Equal(null, result.Digits, "digits");
                Equal(0, result.BoxWidth, "box width");
            });

        Test("a rejected argument raises the return code -1", () =>
        {
            Capture c = Load("read-7205.png");
            var error = Throws<QuorvelOcrException>(() => QuorvelOcr.Read(
                new[] { c.Bgra }, c.Width, c.Height, c.Stride, -1, 0, 0, c.Width, c.Height, 30, 30));
            Equal(-1, error.ReturnCode, "return code");
            Expect(error.Message.Contains("returned -1"), "message: " + error.Message);
        });

        Test("an internal failure raises the return code -2", () =>
        {
            // The library takes regions up to 65536 pixels wide.
            var error = Throws<QuorvelOcrException>(() => QuorvelOcr.Read(
                new byte[65537 * 4], 65537, 1, 0, 0));
            Equal(-2, error.ReturnCode, "return code");
            Expect(error.Message.Contains("returned -2"), "message: " + error.Message);
        });

        // Arguments that would let the library read past a buffer: rejected before the call.
        var realRead = QuorvelOcr.NativeRead;
        int nativeCalls = 0;
        QuorvelOcr.NativeRead = (IntPtr[] captures, int count, int width, int height, int stride,
                                 int referenceHeight, int regionX, int regionY, int regionWidth,
                                 int regionHeight, int pointX, int pointY,
                                 out QuorvelOcrAnswer answer) =>
        {
            nativeCalls++;
            return realRead(captures, count, width, height, stride, referenceHeight, regionX,
                            regionY, regionWidth, regionHeight, pointX, pointY, out answer);
        };
        byte[] frame = new byte[20 * 10 * 4];
        Func<int, byte[][]> frames = n =>
        {
            var list = new byte[n][];
            for (int i = 0; i < n; i++) list[i] = frame;
            return list;
        };
        var rejected = new[]
        {
            new { Name = "no captures", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(frames(0), 20, 10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "nine captures", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(frames(9), 20, 10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a null list", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(null, 20, 10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a null capture", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(new[] { frame, null }, 20, 10, 80, 0, 0, 0,
                                                        20, 10, 1, 1)) },
            new { Name = "captures of different sizes", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(new[] { frame, new byte[21 * 10 * 4] }, 20,
                                                        10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a buffer one byte short", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(new[] { new byte[20 * 10 * 4 - 1] }, 20,
                                                        10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a stride that makes the buffer short", Parameter = "captures",
                  Call = (Action)(() => QuorvelOcr.Read(frames(1), 20, 10, 84, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a stride shorter than a row", Parameter = "stride",
                  Call = (Action)(() => QuorvelOcr.Read(frames(1), 20, 10, 79, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a negative stride", Parameter = "stride",
                  Call = (Action)(() => QuorvelOcr.Read(frames(1), 20, 10, -80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a zero width", Parameter = "width",
                  Call = (Action)(() => QuorvelOcr.Read(frames(1), 0, 10, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "a negative height", Parameter = "height",
                  Call = (Action)(() => QuorvelOcr.Read(frames(1), 20, -1, 80, 0, 0, 0, 20, 10, 1, 1)) },
            new { Name = "the short form with a short buffer", Parameter = "bgra",
                  Call = (Action)(() => QuorvelOcr.Read(frame, 20, 11, 1, 1)) },
            new { Name = "the short form without a buffer", Parameter = "bgra",
                  Call = (Action)(() => QuorvelOcr.Read(null, 20, 10, 1, 1)) },
            new { Name = "the short form with a row too long for 32 bits", Parameter = "width",
                  Call = (Action)(() => QuorvelOcr.Read(frame, int.MaxValue / 2, 1, 1, 1)) },
        };
        foreach (var c in rejected)
            Test("rejected before the native call: " + c.Name, () =>
            {
                nativeCalls = 0;
                ArgumentException error = Throws<ArgumentException>(c.Call);
                Equal(c.Parameter, error.ParamName, "parameter named");
                Equal(0, nativeCalls, "native calls");
            });
        Test("the recorder sees a call that is let through", () =>
        {
            nativeCalls = 0;
            Equal(null, QuorvelOcr.Read(frame, 20, 10, 1, 1), "blank frame");
            Equal(1, nativeCalls, "native calls");
        });
        QuorvelOcr.NativeRead = realRead;

        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
