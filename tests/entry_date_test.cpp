/*
 * Checks latest_date, which finds the latest date in a line of text, by comparing its date_text
 * form with the text expected. Each test is a table of lines and results run through expect_dates:
 * the forms accepted, the choice among several dates, text that only resembles a date, and days
 * that a month does not have. The result shows how much was found: year, month and day, year and
 * month alone, or question marks for no date.
 */
#include "lookup/entry_date.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// A line as given to latest_date, in most rows with its newline, and the date_text expected of it:
// "1987-12-05" with a day, "1987-12" without, or `none`.
struct dated_line {
    std::string line;
    std::string want;
};

// Takes the table as a pair of pointers, `end` one past the last row, so tables of different
// lengths share it. A mismatch prints the line and the loop goes on, so one run reports each row
// that fails.
void expect_dates(const dated_line *begin, const dated_line *end)
{
    for (const dated_line *c = begin; c != end; ++c) {
        EXPECT_EQ(date_text(latest_date(c->line)), c->want) << c->line;
    }
}

const std::string none = "\?\?\?\?-\?\?-\?\?";

// Lines as the 1987-1992 maps have them.
TEST(latest_date, each_form_as_written)
{
    // The separator decides the order of a date in numbers: 12/5/87 is month first and gives
    // December 5, 25.5.87 is day first and gives May 25, and 87/11/28 starts with the year.
    // Two-digit years are taken as 19xx. In the last row the full stop after 23 keeps the day from
    // counting, so only 1992-10 is left. The row ending in 870917 has no newline, which checks a
    // date that ends with the text.
    const dated_line cases[] = {
        // Month first, with the time and up to two zones before the year
        {"#W\tsask!peachey (Darwyn Peachey); Mon Dec  1 14:17:22 CST 1986\n", "1986-12-01"},
        {"#W\tbarjov!als (System Manager); Thu Jul  9 14:43:01 MET DST 1992\n", "1992-07-09"},
        {"#W\tmwc!piggy; Wed Oct  2 16:06:48 1991 CDT\n", "1991-10-02"},
        {"#W\tasami@kddlabs.junet; Oct 28 16:49 1986\n", "1986-10-28"},
        {"#W\tpolycatt!avi (Avi Moschowits); Fri Jul 18 9:50:00 EDT 1986\n", "1986-07-18"},
        {"#W\tlwb!bobm (Bob Mugele); Tue May 5, 11:11 am CDT 1987\n", "1987-05-05"},
        {"#W\tnetsys!len Tue Mar 29 1988\n", "1988-03-29"},
        {"#W\tBruce Schlobohm, February 27, 1987\n", "1987-02-27"},
        {"#W\trandyt@wildernet.com (Randy Terbush); Wed Sept. 4 17:15:00 CDT 1991\n",
         "1991-09-04"},
        {"#W\thjy001!rjh  (Richard J Hearn);  Wed Apr 26th 07:25:12 EDT 1991\n", "1991-04-26"},
        {"#W\tyumi@canon.junet: July 31st 14:00 1987\n", "1987-07-31"},
        {"#W\telecafe!root (Postmaster Account); Sun Aug 30 92 18:42:16 CDT 1992\n",
         "1992-08-30"},
        {"#W\testinc!fnf (Fred Fish);\tTue Oct\t31 08:56:38 MST\t1989\n", "1989-10-31"},
        // Zones with an offset, and offsets alone
        {"#W\tagni!shankar (Shankar Subramanian); Tue May 2 08:03:00 GMT+5:30 1989\n",
         "1989-05-02"},
        {"#W\tzeus!hendrik (Hendrik F. Vermooten); Mon Nov 27 18:30:00 GMT-2 1989\n",
         "1989-11-27"},
        {"#W\tajm@munarri.cs.mu.oz.au; Sun Dec 10 15:08:00 +1100 1989\n", "1989-12-10"},
        {"#W\tregistry@cs.toronto.edu (UUCP Liaison); Tue Apr  2 15:21:48 -0500 1991\n",
         "1991-04-02"},
        // Day first
        {"#W\trick@seismo.CSS.GOV (Rick Adams); Mon,  2 Mar 87 18:42:20 EST\n", "1987-03-02"},
        {"#W\triot!awr, 1 Sept 88\n", "1988-09-01"},
        {"#W\tvolvo!sven 29 may 1986\n", "1986-05-29"},
        {"#W\tphil@zen@trlamct.oz; 18 Feb 1987 1043\n", "1987-02-18"},
        {"#W\tagnus@amylnd.stgt.sub.org; Wed 3 Oct 00:23:08 MET 1991\n", "1991-10-03"},
        {"#W\tproper!gam 27-jan-86\n", "1986-01-27"},
        {"#W\tPaul Bame (hp-lsd!paul) - 14-July-84\n", "1984-07-14"},
        {"#W\tprowest!postmaster (Phil Naecker); 24-FEB-1990 15:38:24.23\n", "1990-02-24"},
        // Numbers only
        {"#W\tfido@incubus.sub.org (Gerhard Schneider); 1992-11-12 23:45\n", "1992-11-12"},
        {"#W\tzyx!dm 86-01-30\n", "1986-01-30"},
        {"#W\tukc!uknet (Network Administration); 87/11/28 22:59:06\n", "1987-11-28"},
        {"#W\tactsn!david (David Summers) ; $Date: 1991/11/28 07:02:53 $\n", "1991-11-28"},
        {"#W\ttalcott!sob (Scott Bradner); 12/5/87\n", "1987-12-05"},
        {"#W\ttron@nsc.NSC.COM; @(#)nsc.com.uumap\t1.4\t1/6/87 18:54:37\n", "1987-01-06"},
        {"#W\tJeffrey Greenberg; 12/17/1988\n", "1988-12-17"},
        {"#W\tvjk@tut.fi 25.5.87\n", "1987-05-25"},
        {"#W\tgetrz!werner (Werner Schweizer); 26.02.1992\n", "1992-02-26"},
        {"#W\tphilip@axis.fr 870405\n", "1987-04-05"},
        {"#W\tmp@unido.uucp; 870917", "1987-09-17"},
        // A month and a year
        {"#W\tsorak!hscho (Haesoon Cho); Dec 1987\n", "1987-12"},
        {"#W\tfp@Rischwa.Han.De; Fri 23. Oct 1992, 00:18 GMT+0100\n", "1992-10"},
    };
    expect_dates(std::begin(cases), std::end(cases));
}

TEST(latest_date, the_latest_of_several)
{
    // Place in the line does not matter: the later date wins whether it comes first or last. The
    // row with 1991.01.07 gives the earlier 1989-12-17, because a dotted date that starts with the
    // year is not a form that is read.
    const dated_line cases[] = {
        {"#W\tcreated: inria!lechantre 900209, last-mods: inria!dirlewan 901127\n",
         "1990-11-27"},
        {"#W\tap@unido.uucp; 870804 / bs@uni-dortmund.de; 900122\n", "1990-01-22"},
        {"#W\tzonker@dkuug.dk 890321 - kimcm/jensen; Wed Dec 18 16:54:54 MET 1991\n",
         "1991-12-18"},
        {"#W\tYuuhei Yamamoto 3rd April 1990, konish@kddlabs.co.jp 910205\n", "1991-02-05"},
        {"#W\tKazuo Idate 1989/11/24, konish@kddlabs.co.jp 910205\n", "1991-02-05"},
        {"#W\tjensen@diku.dk Dec 17, 1989, kimcm@dkuug.dk 1991.01.07\n", "1989-12-17"},
        {"#W\tunitech!jan 1990-05-04\n", "1990-05-04"},
        {"#W\tMay 1991 - jensen ; Fri Sep  4 21:25:53 MET DST 1992\n", "1992-09-04"},
        // Changed: a month without a day comes after the month before, before its days.
        {"#W\tjensen ; Fri Apr  5 21:25:53 MET 1991, May 1991\n", "1991-05"},
        {"#W\tMar 1987 - jensen; 2 Mar 87\n", "1987-03-02"},
    };
    expect_dates(std::begin(cases), std::end(cases));
}

TEST(latest_date, none_where_no_date_stands)
{
    // Month names count only in English and spelled right, so Mai, Janvier and Febuary give
    // nothing. 28/11/87 fails because slashes put the month first and there is no month 28;
    // 09.15.87 fails because dots put the day first. "32 may 1986" still yields 1986-05, since
    // month and year stand side by side, while in "Dec 32 14:17:22 CST 1986" the day and time come
    // between them and nothing is left.
    const dated_line cases[] = {
        {"#W\tlumbert@lime.in-berlin.de; Thu Mai 30 18:51:14 MEZ 1991\n", none},
        {"#W\takira!nicky (J.P Nicaise); Dimanche 19 Janvier 1992 01:00:00 MET \n", none},
        {"#W\tvampire!network_mgr, Febuary 11, 1991 11:50 EST\n", none},
        {"#W\trochester!kodak!eienstein!luciw (Bill Luciw); Tue Mar 11 18:11:26 EST 186\n",
         none},
        {"#W\tenea!ber 870839\n", none},
        {"#W\tflkvax!flick 09.15.87\n", none},
        {"#W\tukc!uknet (Network Administration); 28/11/87\n", none},
        // Six digits joined to other digits or to '-'
        {"#W\trsk 850106-1103-860228\n", none},
        {"#W\tvalhall!Dan  19870113\n", none},
        {"#W\tkorotay@hq.demos.su 9107095, korotay@hq.demos.su 9107095\n", none},
        {"#W\tbvax!dave (Dave Wallace); Wed Oct 28 13:43:26 EDT\n", none},
        {"#W\tsantra!postmaster\n", none},
        {"#W\n", none},
        {"", none},
        // Real lines changed: out of range, a month inside a word, a date joined to more.
        {"#W\tsask!peachey (Darwyn Peachey); Mon Dec 32 14:17:22 CST 1986\n", none},
        {"#W\tsask!peachey (Darwyn Peachey); Mon Dec  1 14:17:22 CST 1965\n", none},
        {"#W\tvolvo!sven 32 may 1986\n", "1986-05"}, // the month and year still stand
        {"#W\tvolvo!sven 29 may 1965\n", none},
        {"#W\ttalcott!sob (Scott Bradner); 12/32/87\n", none},
        {"#W\ttalcott!sob (Scott Bradner); 13/5/87\n", none},
        {"#W\tphilip@axis.fr 650405\n", none},
        {"#W\tphilip@axis.fr 870432\n", none},
        {"#W\tphilip@axis.fr a870405\n", none},
        {"#W\tphilip@axis.fr 870405-2\n", none},
        {"#W\tphilip@axis.fr 1.870405\n", none},
        {"#W\tBruce Schlobohm, Marine 27, 1987\n", none},
        {"#W\tBruce Schlobohm, subMarch 27, 1987\n", none},
        {"#W\tnetsys!len Tue Mar 29 19881\n", none},
        {"#W\ttalcott!sob (Scott Bradner); 12/5/87/2\n", none},
        {"#W\tvjk@tut.fi 1.25.5.87\n", none},
    };
    expect_dates(std::begin(cases), std::end(cases));
}

// A day past its month's end is no date, in every form; the line's other
// dates still count.
TEST(latest_date, only_days_a_calendar_has)
{
    // February 29 is tried in 1991, which is no leap year, and in 1992 and 2000, which are; 2000
    // counts because it divides by 400. A refused day does not fall back to its month where the
    // year is not next to the month name: "Apr 31 1990" gives `none`, not 1990-04. In the last two
    // rows the bad date stands once before and once after the good one, so neither place may stop
    // the search.
    const dated_line cases[] = {
        {"#W\tbob; Tue Feb 30 10:00:00 EST 1991\n", none},
        {"#W\tbob; Fri Feb 29 10:00:00 EST 1991\n", none},
        {"#W\tbob; Sat Feb 29 10:00:00 EST 1992\n", "1992-02-29"},
        {"#W\tbob; Tue Feb 29 2000\n", "2000-02-29"},
        {"#W\tbob; Apr 31 1990\n", none},
        {"#W\tbob; Apr 30 1990\n", "1990-04-30"},
        {"#W\tbob 910229\n", none},
        {"#W\tbob 2/29/91\n", none},
        {"#W\tbob 1991-06-31\n", none},
        {"#W\tbob 31.9.87\n", none},
        {"#W\tbob 30-Feb-88\n", none},
        {"#W\tbob; Tue Feb 30 1991, Mar  3 1990\n", "1990-03-03"},
        {"#W\tbob; Mon Mar  4 1991, Feb 30 1991\n", "1991-03-04"},
    };
    expect_dates(std::begin(cases), std::end(cases));
}

} // namespace
