// The C# binding of quorvel_ocr_ffi: reads the printed number "#" + 1 to 6 digits nearest a point
// of one to eight BGRA captures. One file for every host: .NET on Windows loads
// quorvel_ocr_ffi.dll, Mono on Linux libquorvel_ocr_ffi.so. Written in C# 7 without unsafe code,
// so that any project (and Mono's mcs) compiles it as it is.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;

namespace Quorvel
{
    /// <summary>What the reading found.</summary>
    public enum QuorvelOcrStatus : uint
    {
        NoReading = 0,
        DigitsRead = 1,
        Failed = 2,
    }

    /// <summary>Why a number was refused; None unless the status is Failed.</summary>
    public enum QuorvelOcrFailure : uint
    {
        None = 0,
        TooSmall = 1,         // the leading '#' is less than 9 pixels high
        Contested = 2,        // marks at or near the number cannot be read reliably
        Inconsistent = 3,     // a foreign glyph stops it, or its digits mix two styles
        TooLong = 4,          // seven or more digits
        NoDigits = 5,         // no digit follows the '#'
        AtEdge = 6,           // it touches or may run past the region's edge
        CapturesDisagree = 7, // the captures do not show the same number
    }

    /// <summary>The 48-byte record the library writes, field by field as in quorvel_ocr.h.</summary>
    [StructLayout(LayoutKind.Sequential, Pack = 4)]
    public struct QuorvelOcrAnswer
    {
        public uint Status;     // 0 no reading, 1 digits read, 2 failure
        public uint ErrorCode;  // with Status 2: 1 to 7; otherwise 0
        public int BoxX, BoxY, BoxWidth, BoxHeight;
        public uint DigitCount; // entries of Digits in use, 0 to 6
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 6)]
        public ushort[] Digits; // '0'..'9' as UTF-16 code units
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 8)]
        public byte[] Reserved;
    }

    /// <summary>The outcome of one reading: the digits and their box, no reading, or a
    /// refusal with its reason.</summary>
    public sealed class QuorvelOcrResult
    {
        public QuorvelOcrStatus Status { get; private set; }
        public QuorvelOcrFailure Failure { get; private set; }
        /// <summary>The digits without the '#', or null unless Status is DigitsRead.</summary>
        public string Digits { get; private set; }
        /// <summary>The number's box in capture pixels; all zero unless Status is DigitsRead.</summary>
        public int BoxX { get; private set; }
        public int BoxY { get; private set; }
        public int BoxWidth { get; private set; }
        public int BoxHeight { get; private set; }

        internal QuorvelOcrResult(QuorvelOcrAnswer answer)
        {
            Status = (QuorvelOcrStatus)answer.Status;
            Failure = (QuorvelOcrFailure)answer.ErrorCode;
            if (Status == QuorvelOcrStatus.DigitsRead)
            {
                var text = new char[Math.Min(answer.DigitCount, 6u)];
                for (int i = 0; i < text.Length; i++) text[i] = (char)answer.Digits[i];
                Digits = new string(text);
            }
            BoxX = answer.BoxX;
            BoxY = answer.BoxY;
            BoxWidth = answer.BoxWidth;
            BoxHeight = answer.BoxHeight;
        }

        public override string ToString()
        {
            switch (Status)
            {
                case QuorvelOcrStatus.DigitsRead:
                    return string.Format("#{0} at {1},{2} {3}x{4}", Digits, BoxX, BoxY, BoxWidth,
                                         BoxHeight);
                case QuorvelOcrStatus.Failed:
                    return "refused: " + Failure;
                default:
                    return "no reading";
            }
        }
    }

    /// <summary>The library ended a call with -1 (an argument was rejected) or -2 (an internal
    /// failure ended the reading).</summary>
    public sealed class QuorvelOcrException : Exception
    {
        public int ReturnCode { get; private set; }

        public QuorvelOcrException(int returnCode)
            : base(string.Format("quorvel_ocr_read returned {0}: {1}", returnCode,
                                 returnCode == -1 ? "an argument was rejected"
                                 : returnCode == -2 ? "an internal failure ended the reading"
                                                    : "an unknown return code"))
        {
            ReturnCode = returnCode;
        }
    }

    public static class QuorvelOcr
    {
        // .NET on Windows appends ".dll"; Mono on Linux looks for "libquorvel_ocr_ffi.so".
        const string Library = "quorvel_ocr_ffi";

        /// <summary>The number of captures one call takes at most.</summary>
        public const int MaxCaptures = 8;

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int quorvel_ocr_abi();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int quorvel_ocr_answer_size();

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        public static extern int quorvel_ocr_read(IntPtr[] captures, int count, int width,
            int height, int stride, int referenceHeight, int regionX, int regionY,
            int regionWidth, int regionHeight, int pointX, int pointY,
            out QuorvelOcrAnswer answer);

        internal delegate int ReadFunction(IntPtr[] captures, int count, int width, int height,
            int stride, int referenceHeight, int regionX, int regionY, int regionWidth,
            int regionHeight, int pointX, int pointY, out QuorvelOcrAnswer answer);

        // The native call; the binding's tests put a recorder here to prove that rejected
        // arguments never reach it.
        internal static ReadFunction NativeRead = quorvel_ocr_read;

        static volatile bool interfaceChecked;

        /// <summary>Throws unless the loaded library has interface version 1 and a 48-byte
        /// answer. The Read methods call it before their first native call.</summary>
        public static void CheckInterface()
        {
            if (interfaceChecked) return;
            int abi = quorvel_ocr_abi(), size = quorvel_ocr_answer_size();
            if (abi != 1 || size != Marshal.SizeOf(typeof(QuorvelOcrAnswer)))
                throw new InvalidOperationException(string.Format(
                    "quorvel_ocr_ffi has interface version {0} and a {1}-byte answer; this " +
                    "binding needs version 1 and {2} bytes", abi, size,
                    Marshal.SizeOf(typeof(QuorvelOcrAnswer))));
            interfaceChecked = true;
        }

        /// <summary>Reads the number nearest (x, y) in one BGRA capture whose rows are
        /// width * 4 bytes apart. Returns its digits, or null when there is none or it cannot be
        /// read reliably.</summary>
        public static string Read(byte[] bgra, int width, int height, int x, int y)
        {
            if (width > int.MaxValue / 4)
                throw new ArgumentOutOfRangeException("width", width,
                    "a row of width * 4 bytes must fit in 32 bits");
            QuorvelOcrResult result = Read(new[] { bgra }, "bgra", width, height, width * 4, 0,
                                           0, 0, width, height, x, y);
            return result.Status == QuorvelOcrStatus.DigitsRead ? result.Digits : null;
        }

        /// <summary>Reads the number nearest (pointX, pointY) inside the region of one to eight
        /// BGRA captures of the same area, each holding at least
        /// (height - 1) * stride + width * 4 bytes. A referenceHeight of 0 stands for the
        /// capture height. Throws ArgumentException before any native call when the captures do
        /// not fit the description, and QuorvelOcrException when the library returns -1 (it
        /// rejects, for instance, a negative reference height) or -2.</summary>
        public static QuorvelOcrResult Read(IList<byte[]> captures, int width, int height,
            int stride, int referenceHeight, int regionX, int regionY, int regionWidth,
            int regionHeight, int pointX, int pointY)
        {
            return Read(captures, "captures", width, height, stride, referenceHeight, regionX,
                        regionY, regionWidth, regionHeight, pointX, pointY);
        }

        static QuorvelOcrResult Read(IList<byte[]> captures, string capturesName, int width,
            int height, int stride, int referenceHeight, int regionX, int regionY,
            int regionWidth, int regionHeight, int pointX, int pointY)
        {
            CheckCaptures(captures, capturesName, width, height, stride);
            CheckInterface();
            var handles = new GCHandle[captures.Count];
            var pointers = new IntPtr[captures.Count];
            try
            {
                for (int i = 0; i < captures.Count; i++)
                {
                    handles[i] = GCHandle.Alloc(captures[i], GCHandleType.Pinned);
                    pointers[i] = handles[i].AddrOfPinnedObject();
                }
                QuorvelOcrAnswer answer;
                int rc = NativeRead(pointers, pointers.Length, width, height, stride,
                                    referenceHeight, regionX, regionY, regionWidth, regionHeight,
                                    pointX, pointY, out answer);
                if (rc != 0) throw new QuorvelOcrException(rc);
                return new QuorvelOcrResult(answer);
            }
            finally
            {
                foreach (GCHandle handle in handles)
                    if (handle.IsAllocated) handle.Free();
            }
        }

        // Everything that decides which bytes the library reads is checked here, so that it is
        // never handed a buffer it would read past.
        static void CheckCaptures(IList<byte[]> captures, string name, int width, int height,
                                  int stride)
        {
            if (captures == null) throw new ArgumentNullException(name);
            if (captures.Count < 1 || captures.Count > MaxCaptures)
                throw new ArgumentException(string.Format(
                    "one to {0} captures are read at once, not {1}", MaxCaptures,
                    captures.Count), name);
            if (width <= 0)
                throw new ArgumentOutOfRangeException("width", width, "width must be positive");
            if (height <= 0)
                throw new ArgumentOutOfRangeException("height", height,
                                                      "height must be positive");
            if (stride < 4L * width)
                throw new ArgumentOutOfRangeException("stride", stride, string.Format(
                    "stride must be at least width * 4 = {0} bytes", 4L * width));
            long needed = (height - 1L) * stride + 4L * width;
            for (int i = 0; i < captures.Count; i++)
            {
                byte[] capture = captures[i];
                if (capture == null)
                    throw new ArgumentNullException(name, string.Format("capture {0} is null", i));
                if (capture.Length < needed)
                    throw new ArgumentException(string.Format(
                        "capture {0} holds {1} bytes; (height - 1) * stride + width * 4 = {2} " +
                        "are needed", i, capture.Length, needed), name);
                if (capture.Length != captures[0].Length)
                    throw new ArgumentException(string.Format(
                        "capture {0} holds {1} bytes and capture 0 {2}: the captures must be " +
                        "of the same size", i, capture.Length, captures[0].Length), name);
            }
        }
    }
}
